// The mail operations against a real Dovecot on 127.0.0.1, started for each
// test process by scripts/dovecot-peer. Skipped when Dovecot cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dovecot_peer.h"
#include "mail/ambiguous_mail_rows.h"
#include "mail/deep_mail_rows.h"
#include "peer_required.h"
#include "mail/full_fetch.h"
#include "mail/imap_client.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"

namespace bjw {
namespace {


class Dovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_.start();
    dir_ = peer_.dir;
    skip_reason_ = peer_.skip_reason;
    password_ = peer_.password;
    imaps_ = peer_.imaps;
    pop3s_ = peer_.pop3s;
  }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!skip_reason_.empty()) BJW_PEER_UNAVAILABLE(skip_reason_);
    user_ = "tester@example.org";
  }

  static std::string doveadm(const std::string& args) { return peer_.doveadm(args).first; }
  // Each test has its own mailbox; TEST names it.
  static inline std::string user_ = "tester@example.org";
  static void save(const std::string& message) {
    auto [out, rc] = peer_.save(user_, message);
    ASSERT_EQ(rc, 0) << out;
  }
  static std::string plain(int i) {
    return fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: m{0}\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                       "\r\nbody {0}\r\n",
                       i);
  }
  static MailServerConfig config(std::uint16_t port, std::string host = "localhost") {
    return {std::move(host), port, user_, password_};
  }

  static inline test::DovecotPeer peer_;
  static inline std::string dir_, skip_reason_, password_;
  static inline std::uint16_t imaps_ = 0, pop3s_ = 0;
};

std::vector<std::string> subjects(const std::vector<MailMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.subject);
  return out;
}

TEST_F(Dovecot, ImapScanPeekAndExpunge) {
  user_ = "imap@example.org";
  ASSERT_NE(password_.find_first_of("\"\\"), std::string::npos);
  auto wrong = config(imaps_);
  wrong.password = "wrong";
  auto denied = imap_existing_uids(wrong);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message,
            "IMAP-Login fehlgeschlagen: no response: [AUTHENTICATIONFAILED] Authentication failed.");

  for (int i = 1; i < 80; ++i) save(plain(i));
  save("From: s80@example.org\r\nSubject: m80\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
       "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
       "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n");

  auto first = imap_fetch_new_headers(config(imaps_), std::nullopt, 50);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->messages.size(), 50u);
  std::vector<std::string> want;
  for (int i = 31; i <= 80; ++i) want.push_back(fmt::format("m{}", i));
  auto got = subjects(first->messages);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(first->uid_validity.has_value());
  const MailMessage& last = *std::find_if(first->messages.begin(), first->messages.end(),
                                          [](const MailMessage& m) { return m.id == "80"; });
  EXPECT_EQ(last.attachments, (std::vector<MailAttachment>{{"report.pdf", "application/pdf", 12}}));
  EXPECT_TRUE(last.body_text.empty());
  auto mark = advance_watermark(std::nullopt, first->messages);
  EXPECT_EQ(mark, 80u);

  for (int i = 81; i <= 83; ++i) save(plain(i));
  auto next = imap_fetch_new_headers(config(imaps_), mark, 50);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(subjects(next->messages), (std::vector<std::string>{"m81", "m82", "m83"}));
  EXPECT_EQ(next->uid_validity, first->uid_validity);
  mark = advance_watermark(mark, next->messages);
  auto none = imap_fetch_new_headers(config(imaps_), mark, 50);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->messages.empty());

  // The whole message, without \Seen.
  auto full = fetch_full_message({ProtocolDto::Imap, config(imaps_)}, "82");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->id, "82");
  EXPECT_EQ(full->subject, "m82");
  EXPECT_EQ(full->received_at, 1705327200);
  EXPECT_NE(full->body_text.find("body 82"), std::string::npos);
  const std::string flags = doveadm(fmt::format("fetch -u {} flags mailbox INBOX uid 82", user_));
  EXPECT_NE(flags.find("flags:"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;

  doveadm(fmt::format("expunge -u {} mailbox INBOX uid 5", user_));
  auto uids = imap_existing_uids(config(imaps_));
  ASSERT_TRUE(uids) << uids.error().message;
  EXPECT_EQ(uids->size(), 82u);
  EXPECT_FALSE(uids->contains("5"));
  EXPECT_TRUE(uids->contains("83"));
  auto gone = fetch_full_message({ProtocolDto::Imap, config(imaps_)}, "5");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message,
            "Mail 5 ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)");
}

TEST_F(Dovecot, Pop3UidlTopAndRetr) {
  user_ = "pop3@example.org";
  for (int i = 1; i < 80; ++i) save(plain(i));
  const std::string eight_bit =
      "From: s80@example.org\r\nSubject: m80\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xfc\xdf" "e \xff\r\n.hidden by stuffing\r\n..two dots\r\n.\r\nend\r\n";
  save(eight_bit);

  auto wrong = config(pop3s_);
  wrong.password = "wrong";
  auto denied = pop3_existing_uidls(wrong);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message,
            "PASS wurde vom Server abgelehnt (Zugangsdaten falsch?): POP3-Server meldet Fehler: -ERR [AUTH] "
            "Authentication failed.");

  auto set = pop3_existing_uidls(config(pop3s_));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->size(), 80u);

  auto connection = pop3_connect(config(pop3s_));
  ASSERT_TRUE(connection) << connection.error().message;
  auto list = pop3_uidl(*connection);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 80u);
  EXPECT_EQ(list->front().first, 1u);
  ASSERT_TRUE(pop3_send_command(*connection, "TOP 1 0"));
  auto top = read_pop3_multiline(*connection);
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_NE(top->find("Subject: m1\r\n"), std::string::npos);
  EXPECT_EQ(top->find("body 1"), std::string::npos);
  ASSERT_TRUE(pop3_quit(*connection));

  auto raw = pop3_fetch_raw_message(config(pop3s_), list->back().second);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(*raw, eight_bit);
  auto full = fetch_full_message({ProtocolDto::Pop3, config(pop3s_)}, list->back().second);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->subject, "m80");
  EXPECT_NE(full->body_text.find("Gr\xc3\xbc\xc3\x9f" "e"), std::string::npos);
  auto gone = fetch_full_message({ProtocolDto::Pop3, config(pop3s_)}, "no-such-uidl");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Mail ist auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)");
}

TEST_F(Dovecot, DeepMailIsPastTheLimitsOnBothProtocolsAndDeletable) {
  test::check_deep_mail_rows(peer_, "deep@example.org");
}

TEST_F(Dovecot, AnAmbiguousMailPastTheCapIsViewedAsItWasRated) {
  test::check_ambiguous_mail_past_the_cap(peer_, "deep@example.org");
}

// A port of the other protocol: the greeting says which one answered.
TEST_F(Dovecot, TheOtherProtocolsGreetingIsNamed) {
  auto imap = imap_connect(config(pop3s_));
  ASSERT_FALSE(imap);
  EXPECT_EQ(imap.error().message, "Der Server antwortet mit POP3, nicht mit IMAP");
  auto pop3 = pop3_connect(config(imaps_));
  ASSERT_FALSE(pop3);
  EXPECT_EQ(pop3.error().message, "Der Server antwortet mit IMAP, nicht mit POP3");
  // The ordinary operations carry the same text.
  auto uids = imap_existing_uids(config(pop3s_));
  ASSERT_FALSE(uids);
  EXPECT_EQ(uids.error().message, "Der Server antwortet mit POP3, nicht mit IMAP");
}

TEST_F(Dovecot, TlsRefusesWrongHostAndSelfSigned) {
  const std::pair<std::string, std::string> rows[] = {
      {"127.0.0.1", "IP address mismatch"},      // the certificate names localhost only
      {"127.0.0.2", "self-signed certificate"},  // Dovecot's certificate for that address
  };
  for (const auto& [host, cause] : rows) {
    SCOPED_TRACE(host);
    auto r = imap_existing_uids(config(imaps_, host));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "TLS-Handshake mit dem IMAP-Server fehlgeschlagen: certificate verify failed: " + cause);
    auto p = pop3_existing_uidls(config(pop3s_, host));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "TLS-Handshake mit dem POP3-Server fehlgeschlagen: certificate verify failed: " + cause);
  }
}

}  // namespace
}  // namespace bjw
