// A spam verdict through the real scan against Dovecot on 127.0.0.1 (started
// for the test process by scripts/dovecot-peer; skipped when it cannot
// start): a verdict on one free-mail sender judges that sender, not the
// provider's other users, and a reset takes back what it taught.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "../scan_test_support.h"
#include "commands/scan_commands.h"
#include "commands/verdict_commands.h"
#include "mail/dovecot/dovecot_peer.h"
#include "peer_required.h"
#include "scan/scan_account.h"
#include "storage/list_files.h"

namespace bjw {
namespace {

class VerdictLearningDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }

  static void save(const std::string& user, std::string_view from, std::string_view subject, std::string_view text,
                   int n) {
    auto [out, rc] = peer_.save(user, fmt::format("From: {}\r\nTo: <{}>\r\nSubject: {}\r\n"
                                                  "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                  "Message-ID: <v{}@mail.example>\r\n\r\n{}\r\n",
                                                  from, user, subject, n, text));
    ASSERT_EQ(rc, 0) << out;
  }

  static const FindingRecord& record_of(const std::vector<FindingRecord>& list, std::string_view from,
                                        std::string_view subject) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const FindingRecord& r) { return r.from_address == from && r.subject == subject; });
    if (it == list.end()) throw std::runtime_error(fmt::format("no record of {} / {}", from, subject));
    return *it;
  }

  static const CheckReport& learned_spam_report(const FindingRecord& r) {
    auto it = std::find_if(r.result.checks.begin(), r.result.checks.end(),
                           [](const CheckReport& c) { return c.id == "learned_spam"; });
    if (it == r.result.checks.end()) throw std::runtime_error("no learned_spam report");
    return *it;
  }

  void verdict_on_free_mail(ProtocolDto protocol, const std::string& user, std::uint16_t port) {
    {
      auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
      ASSERT_EQ(rc, 0) << out;
    }
    constexpr std::string_view kLotto = "lotto.gewinner2026@gmail.com";
    constexpr std::string_view kMaria = "maria.schmidt@gmail.com";
    const std::string spam_subject = "Sie haben 1.000.000 EUR gewonnen";
    const std::string next_subject = "Letzte Erinnerung: Ihr Gewinn wartet";
    const std::string friend_subject = "Treffen am Freitag";
    MailAccount acc = test::account("peer", true, protocol);
    acc.server = account_from_input(protocol, "localhost", port, user, peer_.password);
    test::ScanHarness h({acc}, real_mail_access());

    ASSERT_NO_FATAL_FAILURE(save(user, fmt::format("Lotto Gewinnservice <{}>", kLotto), spam_subject,
                                 "Herzlichen Glueckwunsch! Ihr Gewinn wartet auf Sie.", 1));
    ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
    const FindingRecord spam = record_of(h.state->findings.copy(), kLotto, spam_subject);

    // The answer names the address, and that the provider's domain is not judged.
    auto learned = set_user_override(*h.app, acc.id, spam.message_id, true, h.token());
    ASSERT_TRUE(learned) << learned.error().message;
    ASSERT_TRUE(*learned);
    EXPECT_EQ(**learned, (LearnFeedbackDto{"spam", "gmail.com", {}, std::string(kLotto), true, "address"}));
    const auto entries = h.state->learned_spam.copy();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subject_fingerprint, "sie haben #.#.# eur gewonnen");
    EXPECT_EQ(entries[0].verdicts, (std::vector<VerdictOrigin>{{acc.id, spam.message_id}}));
    EXPECT_EQ(load_learned_spam_list(h.storage), entries);

    ASSERT_NO_FATAL_FAILURE(save(user, fmt::format("Maria Schmidt <{}>", kMaria), friend_subject,
                                 "Hallo, sehen wir uns am Freitag um 18 Uhr? Liebe Gruesse, Maria", 2));
    ASSERT_NO_FATAL_FAILURE(save(user, fmt::format("Lotto Gewinnservice <{}>", kLotto), next_subject,
                                 "Melden Sie sich noch heute.", 3));
    ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
    const auto after_verdict = h.state->findings.copy();
    const FindingRecord maria = record_of(after_verdict, kMaria, friend_subject);
    EXPECT_TRUE(learned_spam_report(maria).findings.empty()) << learned_spam_report(maria).detail;
    EXPECT_EQ(maria.risk_band, "Green");
    // The same sender's next mail is still caught, by its address.
    const FindingRecord next = record_of(after_verdict, kLotto, next_subject);
    ASSERT_EQ(learned_spam_report(next).findings.size(), 1u);
    EXPECT_EQ(learned_spam_report(next).findings[0].confidence, 0.9f);
    EXPECT_EQ(next.risk_band, "Red");

    // The reset takes the entry back and says so; a rescan rates both mails
    // as without the verdict, the friend's mail as before.
    auto reset = set_user_override(*h.app, acc.id, spam.message_id, std::nullopt, h.token());
    ASSERT_TRUE(reset) << reset.error().message;
    ASSERT_TRUE(*reset);
    EXPECT_EQ(**reset, (LearnFeedbackDto{"unlearned_spam", "gmail.com", {}, std::string(kLotto), true}));
    EXPECT_TRUE(h.state->learned_spam.copy().empty());
    EXPECT_TRUE(load_learned_spam_list(h.storage).empty());
    rescan_now(*h.app, h.token());
    const auto after_reset = h.state->findings.copy();
    const FindingRecord maria_again = record_of(after_reset, kMaria, friend_subject);
    EXPECT_EQ(maria_again.risk_score, maria.risk_score);
    EXPECT_EQ(maria_again.result.findings, maria.result.findings);
    const FindingRecord next_again = record_of(after_reset, kLotto, next_subject);
    EXPECT_TRUE(learned_spam_report(next_again).findings.empty());
    EXPECT_EQ(record_of(after_reset, kLotto, spam_subject).user_override, std::nullopt);
  }

  static inline test::DovecotPeer peer_;
};

TEST_F(VerdictLearningDovecot, ImapFreeMailVerdictJudgesTheAddressAndTheResetTakesItBack) {
  verdict_on_free_mail(ProtocolDto::Imap, "imap@example.org", peer_.imaps);
}

TEST_F(VerdictLearningDovecot, Pop3FreeMailVerdictJudgesTheAddressAndTheResetTakesItBack) {
  verdict_on_free_mail(ProtocolDto::Pop3, "pop3@example.org", peer_.pop3s);
}

}  // namespace
}  // namespace bjw
