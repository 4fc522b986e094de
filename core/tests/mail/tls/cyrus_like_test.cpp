// The listing against a scripted TLS server that answers as Cyrus IMAP does
// to the part-header fetch: it echoes each section name it was asked for, cut
// after a fixed number of characters (Cyrus: about 93), with no "]" then. The
// real Cyrus runs the same deep mails (core_mail_cyrus_tests); this one also
// cuts names short enough for every real server, which none of them does.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <sstream>

#include "fake_tls_server.h"
#include "mail/deep_mail.h"
#include "mail/imap_bodystructure.h"
#include "mail/imap_mailbox.h"

namespace bjw {
namespace {

using test::FakeServer;
using test::Peer;
using test::ServerTls;

struct CyrusMail {
  std::string subject;
  int depth = 0;  // nested multiparts; 0: a plain text mail
};

std::string cyrus_header(const CyrusMail& m) {
  return fmt::format("From: s@example.org\r\nSubject: {}\r\n{}\r\n", m.subject,
                     m.depth > 0 ? "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n" : "");
}

// Serves one session over `mails` (UID = position + 1) until LOGOUT; every
// section asked for is echoed cut after `echo_cut` characters.
void serve_cyrus_like(Peer& p, const std::vector<CyrusMail>& mails, std::size_t echo_cut,
                      std::vector<std::string>& commands) {
  p.send("* OK [CAPABILITY IMAP4rev1 UIDPLUS] cyrus-like ready\r\n");
  for (;;) {
    std::string line = p.read_line();
    if (line.empty()) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    commands.push_back(line);
    const std::string tag = line.substr(0, line.find(' '));
    const std::string command = line.substr(tag.size() + 1);
    if (command.starts_with("LOGOUT")) {
      p.send(fmt::format("* BYE see you\r\n{} OK done\r\n", tag));
      return;
    }
    if (command.starts_with("LOGIN")) {
      p.send(tag + " OK logged in\r\n");
      continue;
    }
    if (command.starts_with("SELECT")) {
      p.send(fmt::format("* {} EXISTS\r\n* OK [UIDVALIDITY 1700000000] v\r\n* OK [UIDNEXT {}] n\r\n{} OK "
                         "[READ-WRITE] done\r\n",
                         mails.size(), mails.size() + 1, tag));
      continue;
    }
    if (command.starts_with("UID SEARCH ALL")) {
      std::string found = "* SEARCH";
      for (std::size_t i = 0; i < mails.size(); ++i) found += " " + std::to_string(i + 1);
      p.send(found + "\r\n" + tag + " OK done\r\n");
      continue;
    }
    if (!command.starts_with("UID FETCH ")) {
      p.send(tag + " BAD unknown\r\n");
      continue;
    }
    const std::string rest = command.substr(10);
    std::stringstream set(rest.substr(0, rest.find(' ')));
    const std::string items = rest.substr(rest.find(' ') + 1);
    std::string answer;
    for (std::string uid; std::getline(set, uid, ',');) {
      const std::size_t n = std::stoul(uid);
      const CyrusMail& m = mails.at(n - 1);
      answer += fmt::format("* {0} FETCH (UID {0}", n);
      if (items.contains("BODYSTRUCTURE")) {
        const std::string header = cyrus_header(m);
        answer += fmt::format(" BODY[HEADER] {{{}}}\r\n{} BODYSTRUCTURE {}", header.size(), header,
                              m.depth > 0 ? test::nested_bodystructure(m.depth)
                                          : "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 1)");
      } else {
        for (std::size_t at = items.find("BODY.PEEK["); at != std::string::npos;
             at = items.find("BODY.PEEK[", at + 1)) {
          const std::size_t from = at + 10;
          const std::string section = items.substr(from, items.find(']', from) - from);
          const std::string echoed = section.size() > echo_cut ? section.substr(0, echo_cut) : section + "]";
          const std::string fields = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
          answer += fmt::format(" BODY[{} {{{}}}\r\n{}", echoed, fields.size(), fields);
        }
      }
      answer += ")\r\n";
    }
    p.send(answer + tag + " OK done\r\n");
  }
}

class CyrusLike : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new test::Identity(test::make_ca("throwaway cyrus-like CA"));
    cert_ = new test::Identity(test::make_server_cert("DNS:localhost,IP:127.0.0.1", ca_));
    trusted_ = new test::TrustedCa(*ca_);
  }
  static void TearDownTestSuite() { delete trusted_; }
  static inline test::Identity* ca_ = nullptr;
  static inline test::Identity* cert_ = nullptr;
  static inline test::TrustedCa* trusted_ = nullptr;
};

// Mail nested 45 and 200 levels deep beside plain mail: no section name the
// server would cut is asked for, the deep ones are past the parser's limits
// and the others are listed as usual. A server that cuts even the names asked
// for makes only that mail unreadable, and the listing goes on.
TEST_F(CyrusLike, DeepMailIsListedAndNoCutSectionStopsTheListing) {
  const std::vector<CyrusMail> mails = {{"plain 1"}, {"deep 45", 45}, {"plain 2"}, {"deep 200", 200}, {"nested 2", 2}};
  struct Row {
    std::string name;
    std::size_t echo_cut;
    std::vector<bool> past_limits, unreadable;
  };
  const Row rows[] = {
      {"Cyrus' cut", 93, {false, true, false, true, false}, {false, false, false, false, false}},
      {"a server that cuts at 8", 8, {false, true, false, true, false}, {false, true, false, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> commands;
    FakeServer server(cert_, ServerTls::modern, [&](Peer& p) { serve_cyrus_like(p, mails, row.echo_cut, commands); });
    auto listed = imap_fetch_new_headers({"127.0.0.1", server.port(), "u", "p"}, std::nullopt, 50);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->messages.size(), mails.size());
    for (std::size_t i = 0; i < mails.size(); ++i) {
      SCOPED_TRACE(mails[i].subject);
      const MailMessage& m = listed->messages[i];
      EXPECT_EQ(m.id, std::to_string(i + 1));
      EXPECT_EQ(m.subject, mails[i].subject);
      EXPECT_EQ(m.past_parser_limits, row.past_limits[i]);
      EXPECT_EQ(m.unreadable, row.unreadable[i]);
    }
    for (const std::string& c : commands) {
      for (std::size_t at = c.find("BODY.PEEK["); at != std::string::npos; at = c.find("BODY.PEEK[", at + 1))
        EXPECT_LE(c.find(']', at) - at - 10, kMaxSectionChars) << c;
    }
  }
}

}  // namespace
}  // namespace bjw
