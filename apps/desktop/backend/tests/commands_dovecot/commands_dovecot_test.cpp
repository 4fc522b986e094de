// The rescan, delete and search commands against a real Dovecot on
// 127.0.0.1, started for the test process by scripts/dovecot-peer; skipped
// when Dovecot cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../scan_test_support.h"
#include "commands/delete_commands.h"
#include "commands/scan_commands.h"
#include "commands/search_commands.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "peer_required.h"
#include "records/json.h"
#include "scan/scan_account.h"

namespace bjw {
namespace {

constexpr const char* kImapUser = "imap@example.org";
constexpr const char* kPop3User = "pop3@example.org";

class CommandsDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
    for (const char* user : {kImapUser, kPop3User}) {
      auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
      ASSERT_EQ(rc, 0) << out;
    }
  }

  static void save(const std::string& user, int i, const std::string& subject = "") {
    auto [out, rc] = peer_.save(user, fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: {1}\r\n"
                                                  "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                  "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                                  i, subject.empty() ? fmt::format("Betreff {}", i) : subject));
    ASSERT_EQ(rc, 0) << out;
  }
  static MailAccount account(ProtocolDto protocol) {
    MailAccount acc = test::account("peer", true, protocol);
    const bool pop3 = protocol == ProtocolDto::Pop3;
    acc.server = account_from_input(protocol, "localhost", pop3 ? peer_.pop3s : peer_.imaps, pop3 ? kPop3User : kImapUser,
                                    peer_.password);
    return acc;
  }
  static std::set<std::string> on_server(const MailAccount& acc) {
    auto ids = acc.server.protocol == ProtocolDto::Pop3 ? pop3_existing_uidls(acc.server.config)
                                                        : imap_existing_uids(acc.server.config);
    EXPECT_TRUE(ids) << ids.error().message;
    return ids ? *ids : std::set<std::string>{};
  }

  static inline test::DovecotPeer peer_;
};

TEST_F(CommandsDovecot, RescanOf30LeavesTheWatermark) {
  for (int i = 1; i <= 30; ++i) ASSERT_NO_FATAL_FAILURE(save(kImapUser, i));
  for (int i = 1; i <= 4; ++i) ASSERT_NO_FATAL_FAILURE(save(kPop3User, i));
  const MailAccount imap = account(ProtocolDto::Imap);
  const MailAccount pop3 = account(ProtocolDto::Pop3);
  test::ScanHarness h({imap, pop3}, real_mail_access());
  ASSERT_TRUE(scan_account(*h.app, imap.id, h.token()));
  const auto accounts = h.state->accounts.copy();
  ASSERT_TRUE(accounts[0].last_seen_uid);
  for (int i = 31; i <= 32; ++i) ASSERT_NO_FATAL_FAILURE(save(kImapUser, i));

  const ScanCounts counts = rescan_now(*h.app, h.token());
  EXPECT_EQ(counts.scanned, 36u);
  const auto after = h.state->accounts.copy();  // no watermark moved
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(after[i].last_seen_uid, accounts[i].last_seen_uid);
    EXPECT_EQ(after[i].pop3_seen_uidls, accounts[i].pop3_seen_uidls);
  }
  EXPECT_EQ(h.state->findings.copy().size(), 36u);
}

// An IMAP account whose password is wrong beside a good POP3 account: both
// commands answer the good account's counts and name the failing one with its
// reason; the failure stays noted (and sent to the page) until the account is
// read again.
TEST_F(CommandsDovecot, AWrongPasswordIsNamedInTheAnswerUntilTheNextGoodScan) {
  for (int i = 1; i <= 2; ++i) ASSERT_NO_FATAL_FAILURE(save(kImapUser, i));
  for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(save(kPop3User, i));
  MailAccount wrong = account(ProtocolDto::Imap);
  wrong.label = "Privat";
  wrong.server = account_from_input(ProtocolDto::Imap, "localhost", peer_.imaps, kImapUser, "nicht-das-passwort");
  const MailAccount good = account(ProtocolDto::Pop3);
  const auto last_failures_event = [](const test::ScanHarness& h) {
    std::string last;
    for (const auto& [name, payload] : h.events.events())
      if (name == "scan-failures") last = payload;
    return last;
  };
  for (const bool rescan : {false, true}) {
    SCOPED_TRACE(rescan ? "rescan_now" : "trigger_scan");
    test::ScanHarness h({wrong, good}, real_mail_access());
    const ScanCounts counts = rescan ? rescan_now(*h.app, h.token()) : trigger_scan(*h.app, h.token());
    EXPECT_EQ(counts.scanned, 3u);
    ASSERT_EQ(counts.failed_accounts.size(), 1u);
    const ScanFailureDto& failure = counts.failed_accounts[0];
    EXPECT_EQ(failure.account_id, wrong.id);
    EXPECT_EQ(failure.account_label, "Privat");
    EXPECT_TRUE(failure.error.message.starts_with("IMAP-Login fehlgeschlagen: ")) << failure.error.message;
    EXPECT_EQ(failure.failed_at_unix, h.clock->unix_now());
    EXPECT_EQ(h.state->scan_failures.copy(), counts.failed_accounts);
    EXPECT_EQ(last_failures_event(h), to_json(counts.failed_accounts));
    EXPECT_EQ(to_json(counts), fmt::format(R"({{"scanned":3,"with_findings":{},"failed_accounts":{}}})",
                                           counts.with_findings, to_json(counts.failed_accounts)));

    // The password mended: the next scan reads the account and ends the note.
    h.state->accounts.write([&](auto& list) { list[0].server = account(ProtocolDto::Imap).server; });
    const ScanCounts again = rescan ? rescan_now(*h.app, h.token()) : trigger_scan(*h.app, h.token());
    EXPECT_TRUE(again.failed_accounts.empty());
    EXPECT_EQ(again.scanned, rescan ? 5u : 2u);
    EXPECT_TRUE(h.state->scan_failures.copy().empty());
    EXPECT_EQ(last_failures_event(h), "[]");
  }
}

TEST_F(CommandsDovecot, DeleteOnImapAndPop3) {
  for (const ProtocolDto protocol : {ProtocolDto::Imap, ProtocolDto::Pop3}) {
    SCOPED_TRACE(protocol_name(protocol));
    const std::string user = protocol == ProtocolDto::Imap ? kImapUser : kPop3User;
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));
    const MailAccount acc = account(protocol);
    test::ScanHarness h({acc}, real_mail_access());
    ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
    const auto before = h.state->findings.copy();
    ASSERT_EQ(before.size(), 3u);
    const std::string victim = before[1].message_id;

    const DeleteResultDto twice = delete_messages(*h.app, {{acc.id, victim}, {acc.id, victim}});
    // The second finds the message gone: POP3 by the message-gone rule, IMAP
    // because the server ignores a UID it no longer holds.
    EXPECT_EQ(twice.deleted, 2u) << to_json(twice);
    const std::set<std::string> left = on_server(acc);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_FALSE(left.contains(victim));
    const auto after = h.state->findings.copy();
    ASSERT_EQ(after.size(), 2u);
    for (const FindingRecord& r : after) EXPECT_NE(r.message_id, victim);
    ASSERT_TRUE(delete_message(*h.app, acc.id, after[0].message_id));
    EXPECT_EQ(on_server(acc).size(), 1u);
    EXPECT_EQ(h.state->findings.copy().size(), 1u);
    EXPECT_EQ(h.events.events().back(), (std::pair<std::string, std::string>{"findings-updated", "[]"}));
  }
}

TEST_F(CommandsDovecot, SearchOnTheServer) {
  ASSERT_NO_FATAL_FAILURE(save(kImapUser, 1, "Rechnung Mai"));
  ASSERT_NO_FATAL_FAILURE(save(kImapUser, 2, "Preis \"50\" \\ Rabatt"));
  ASSERT_NO_FATAL_FAILURE(save(kImapUser, 3, "Hallo"));
  const MailAccount imap = account(ProtocolDto::Imap);
  const MailAccount pop3 = account(ProtocolDto::Pop3);
  test::ScanHarness h({imap, pop3}, real_mail_access());
  ASSERT_TRUE(scan_account(*h.app, imap.id, h.token()));
  const auto findings = h.state->findings.copy();
  ASSERT_EQ(findings.size(), 3u);
  const auto id_of = [&](const std::string& subject) {
    for (const FindingRecord& r : findings)
      if (r.subject == subject) return r.message_id;
    return std::string();
  };

  const MailSearchResultDto rechnung = search_mails(*h.state, "  rechnung ");
  EXPECT_EQ(rechnung, (MailSearchResultDto{{{imap.id, id_of("Rechnung Mai")}}, 1}));
  const MailSearchResultDto quoted = search_mails(*h.state, "\"50\" \\");
  EXPECT_EQ(quoted, (MailSearchResultDto{{{imap.id, id_of("Preis \"50\" \\ Rabatt")}}, 1}));
  // The sender's address is searched too.
  EXPECT_EQ(search_mails(*h.state, "s3@example.org"), (MailSearchResultDto{{{imap.id, id_of("Hallo")}}, 1}));
  EXPECT_EQ(search_mails(*h.state, "nirgends"), (MailSearchResultDto{{}, 1}));
}

}  // namespace
}  // namespace bjw
