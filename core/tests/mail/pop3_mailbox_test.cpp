#include "mail/pop3_mailbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "mail/mail_message.h"
#include "mail/tracked_stream.h"

namespace bjw {
namespace {

TEST(Pop3NewHeaders, ChosenMessagesOverOneConnection) {
  const std::string uidl = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
  auto top = [](const char* subject) {
    return fmt::format("+OK\r\nFrom: x@example.org\r\nSubject: {}\r\n\r\n.\r\n", subject);
  };
  struct Row {
    const char* name;
    std::string script;
    std::unordered_set<std::string> seen;
    std::size_t cap;
    std::vector<std::string> ids;  // fetched; empty with `error`
    std::string written;
    const char* error;
  } rows[] = {
      {"unseen only", uidl + top("b") + top("c") + "+OK bye\r\n", {"a", "old"}, 50, {"b", "c"},
       "UIDL\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n", nullptr},
      {"first scan, last of the cap", uidl + top("b") + top("c") + "-ERR\r\n", {}, 2, {"b", "c"},
       "UIDL\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n", nullptr},
      {"failed TOP, the session ended", uidl + "-ERR no such message\r\n+OK bye\r\n", {"a"}, 50, {},
       "UIDL\r\nTOP 2 0\r\nQUIT\r\n",
       "TOP 2 0 fehlgeschlagen: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto trace = std::make_shared<test::StreamTrace>();
    Pop3Connection connection(std::make_unique<test::TrackedStream>(row.script, trace, 5), MailLimits{});
    Result<Pop3NewMail> got = pop3_new_headers(connection, row.seen, row.cap);
    EXPECT_EQ(trace->written, row.written);
    EXPECT_EQ(trace->closed, row.error != nullptr);  // a failed pass has ended its session
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with(row.error)) << got.error().message;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> ids;
    for (const MailMessage& m : got->messages) ids.push_back(m.id);
    EXPECT_EQ(ids, row.ids);
    EXPECT_EQ(got->listed, (std::unordered_set<std::string>{"a", "b", "c"}));
  }
}

// Mails whose UIDL is missing or stands twice are listed, chosen and rated
// under their keys, and the listing says the ids were unclear.
TEST(Pop3NewHeaders, UnclearUidlsGoByKeys) {
  auto top = [](const char* subject) { return fmt::format("+OK\r\nSubject: {}\r\n.\r\n", subject); };
  // TOP, then LIST and RETR for the body's hash.
  auto keyed = [&](const char* subject) {
    return top(subject) + fmt::format("+OK 1 30\r\n+OK\r\nSubject: {}\r\n\r\nText\r\n.\r\n", subject);
  };
  auto key = [](const char* subject) {
    return pop3_mail_key(pop3_header_key(fmt::format("Subject: {}\r\n", subject)), "Text\r\n");
  };
  const std::string script = "+OK\r\n1 a\r\n2 \r\n3 a\r\n4 b\r\n.\r\n" + keyed("eins") + keyed("zwei") +
                             keyed("drei") + top("zwei") + top("drei") + "+OK bye\r\n";
  auto trace = std::make_shared<test::StreamTrace>();
  Pop3Connection connection(std::make_unique<test::TrackedStream>(script, trace, 5), MailLimits{});
  Result<Pop3NewMail> got = pop3_new_headers(connection, {key("eins"), "b"}, 50);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(trace->written, "UIDL\r\nTOP 1 0\r\nLIST 1\r\nRETR 1\r\nTOP 2 0\r\nLIST 2\r\nRETR 2\r\nTOP 3 0\r\n"
                            "LIST 3\r\nRETR 3\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n");
  std::vector<std::string> ids, subjects;
  for (const MailMessage& m : got->messages) {
    ids.push_back(m.id);
    subjects.push_back(m.subject);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{key("zwei"), key("drei")}));
  EXPECT_EQ(subjects, (std::vector<std::string>{"zwei", "drei"}));
  EXPECT_EQ(got->listed, (std::unordered_set<std::string>{key("eins"), key("zwei"), key("drei"), "b"}));
  EXPECT_TRUE(got->ids_unclear);
}

// A header that announces parts has the whole message fetched for them
// ("LIST n" for its size, then "RETR n"), within the message cap; one that
// does not keeps the part structure unknown, as TOP gives none.
TEST(Pop3NewHeaders, MessagesThatAnnouncePartsAreFetchedWholeWithinTheCap) {
  const std::string mixed_header = "From: x@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  const std::string mixed = mixed_header +
                            "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: application/pdf\r\n"
                            "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
                            "Content-Disposition: attachment; filename=\"r.exe\"\r\n\r\nMZ\r\n--b--\r\n";
  const auto answer = [](const std::string& text) { return "+OK\r\n" + text + ".\r\n"; };
  struct Row {
    const char* name;
    std::string header;  // TOP's answer
    std::string rest;    // what the server says after it, up to QUIT
    std::string written;
    std::vector<std::string> names;  // listed attachments: first name, other names
    bool parts_unknown = false, too_large = false;
  } rows[] = {
      {"multipart/mixed: fetched whole", mixed_header, "+OK 1 400\r\n" + answer(mixed), "UIDL\r\nTOP 1 0\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n",
       {"r.exe", "r.pdf"}},
      {"LIST refused: RETR within the cap all the same", mixed_header, "-ERR no\r\n" + answer(mixed),
       "UIDL\r\nTOP 1 0\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n", {"r.exe", "r.pdf"}},
      {"larger than the cap: not fetched", mixed_header, "+OK 1 4096\r\n", "UIDL\r\nTOP 1 0\r\nLIST 1\r\nQUIT\r\n", {},
       true, true},
      {"a size past 32 bits", mixed_header, "+OK 1 99999999999\r\n", "UIDL\r\nTOP 1 0\r\nLIST 1\r\nQUIT\r\n", {}, true,
       true},
      {"a single part named by its header", "From: x@example.org\r\nContent-Type: application/x-msdownload; name=a.exe\r\n\r\n",
       "+OK 1 90\r\n" + answer("From: x@example.org\r\nContent-Type: application/x-msdownload; name=a.exe\r\n\r\nMZ\r\n"),
       "UIDL\r\nTOP 1 0\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n", {"a.exe"}},
      {"multipart/alternative: headers only",
       "From: x@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n", "",
       "UIDL\r\nTOP 1 0\r\nQUIT\r\n", {}, true},
      {"plain text: headers only", "From: x@example.org\r\nSubject: s\r\n\r\n", "", "UIDL\r\nTOP 1 0\r\nQUIT\r\n", {},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MailLimits limits;
    limits.max_message_bytes = 1024;
    auto trace = std::make_shared<test::StreamTrace>();
    const std::string script = "+OK\r\n1 a\r\n.\r\n" + answer(row.header) + row.rest + "+OK bye\r\n";
    Pop3Connection connection(std::make_unique<test::TrackedStream>(script, trace, 7), limits);
    Result<Pop3NewMail> got = pop3_new_headers(connection, {}, 50);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(trace->written, row.written);
    ASSERT_EQ(got->messages.size(), 1u);
    const MailMessage& m = got->messages[0];
    EXPECT_EQ(m.parts_unknown, row.parts_unknown);
    EXPECT_EQ(m.parts_too_large, row.too_large);
    EXPECT_TRUE(m.body_text.empty());  // still the headers-only form
    std::vector<std::string> names;
    for (const MailAttachment& a : m.attachments) {
      names.push_back(a.file_name);
      names.insert(names.end(), a.other_names.begin(), a.other_names.end());
    }
    EXPECT_EQ(names, row.names);
  }
}

// A RETR answer past the cap although LIST gave less: that message is too
// large, and the rest goes over a new session as after a TOP past the cap.
TEST(Pop3NewHeaders, RetrPastTheCapMarksTheMessageAndReconnects) {
  MailLimits limits;
  limits.max_message_bytes = 512;
  const std::string header = "From: x@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  const std::string first = "+OK\r\n1 a\r\n2 b\r\n.\r\n+OK\r\n" + header + ".\r\n+OK 1 100\r\n+OK\r\n" + header +
                            std::string(2000, 'x') + "\r\n.\r\n+OK bye\r\n";
  const std::string second = "+OK\r\n1 a\r\n2 b\r\n.\r\n+OK\r\nSubject: b\r\n\r\n.\r\n+OK bye\r\n";
  auto first_trace = std::make_shared<test::StreamTrace>();
  auto second_trace = std::make_shared<test::StreamTrace>();
  Pop3Connection connection(std::make_unique<test::TrackedStream>(first, first_trace), limits);
  Result<Pop3NewMail> got = pop3_new_headers(connection, {}, 50, [&]() -> Result<Pop3Connection> {
    return Pop3Connection(std::make_unique<test::TrackedStream>(second, second_trace), limits);
  });
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->messages.size(), 2u);
  EXPECT_TRUE(got->messages[0].parts_too_large);
  EXPECT_EQ(got->messages[1].subject, "b");
  EXPECT_TRUE(first_trace->closed);
  EXPECT_EQ(second_trace->written, "UIDL\r\nTOP 2 0\r\nQUIT\r\n");
}

// A TOP answer past the line cap is the message's own: it is kept as
// unreadable, and the rest goes over a new session, opened only once the old
// one has ended (a server that locks the maildrop per session would refuse
// the new one).
TEST(Pop3NewHeaders, HeaderLinePastTheCapClosesThenReconnects) {
  MailLimits limits;
  limits.max_line_bytes = 64;
  const std::string first =
      "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n+OK\r\nSubject: " + std::string(100, 'x') + "\r\n\r\n.\r\n+OK bye\r\n";
  const std::string second = "+OK\r\n1 a\r\n4 b\r\n5 c\r\n.\r\n+OK\r\nSubject: c\r\n\r\n.\r\n+OK bye\r\n";
  for (const bool can_reconnect : {true, false}) {
    SCOPED_TRACE(can_reconnect);
    auto first_trace = std::make_shared<test::StreamTrace>();
    auto second_trace = std::make_shared<test::StreamTrace>();
    Pop3Connection connection(std::make_unique<test::TrackedStream>(first, first_trace), limits);
    bool first_closed_at_reconnect = false;
    Pop3Reconnect reconnect;
    if (can_reconnect) {
      reconnect = [&]() -> Result<Pop3Connection> {
        first_closed_at_reconnect = first_trace->closed;
        return Pop3Connection(std::make_unique<test::TrackedStream>(second, second_trace), limits);
      };
    }
    Result<Pop3NewMail> got = pop3_new_headers(connection, {"a"}, 50, reconnect);
    // The rest of the answer skipped, the session ended before the next opened.
    EXPECT_EQ(first_trace->written, "UIDL\r\nTOP 2 0\r\nQUIT\r\n");
    EXPECT_TRUE(first_trace->closed);
    if (!can_reconnect) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with("TOP 2 0 fehlgeschlagen: ")) << got.error().message;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(first_closed_at_reconnect);
    ASSERT_EQ(got->messages.size(), 2u);
    EXPECT_EQ(got->messages[0], unreadable_mail_message("b"));
    EXPECT_EQ(got->messages[1].id, "c");
    EXPECT_EQ(got->messages[1].subject, "c");
    EXPECT_FALSE(got->messages[1].past_parser_limits);
    EXPECT_EQ(got->listed, (std::unordered_set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second_trace->written, "UIDL\r\nTOP 5 0\r\nQUIT\r\n");
  }
}

// A TOP answer that the transport breaks off says nothing about the message:
// the pass fails (so no UIDL counts as seen and nothing is rated), its
// session is closed, and no new one is opened.
TEST(Pop3NewHeaders, TransportBreakInTheHeaderLoopFailsThePass) {
  const std::string uidl = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
  const std::string b = "+OK\r\nFrom: x@example.org\r\nSubject: b\r\n\r\n.\r\n";
  struct Row {
    const char* name;
    std::string script;
    std::string error;
  } rows[] = {
      {"closed before the status", uidl, "TOP 1 0 fehlgeschlagen: Verbindung wurde vom POP3-Server geschlossen"},
      {"closed mid-answer", uidl + "+OK\r\nFrom: x@example.org\r\n",
       "TOP 1 0 fehlgeschlagen: Verbindung wurde vom POP3-Server geschlossen"},
      {"closed in the second message", uidl + b + "+OK\r\nSubj",
       "TOP 2 0 fehlgeschlagen: Verbindung wurde vom POP3-Server geschlossen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto trace = std::make_shared<test::StreamTrace>();
    Pop3Connection connection(std::make_unique<test::TrackedStream>(row.script, trace, 5), MailLimits{});
    bool reconnected = false;
    Result<Pop3NewMail> got = pop3_new_headers(connection, {}, 50, [&]() -> Result<Pop3Connection> {
      reconnected = true;
      return fail("no second session expected");
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, row.error);
    EXPECT_FALSE(reconnected);
    EXPECT_EQ(trace->written.find("QUIT"), std::string::npos);  // nothing more into a stream out of step
    EXPECT_TRUE(trace->closed);
  }
}

}  // namespace
}  // namespace bjw
