// A spam verdict through the real scan against Dovecot on 127.0.0.1 (started
// for the test process by scripts/dovecot-peer; skipped when it cannot
// start): a verdict on one free-mail sender judges that sender, not the
// provider's other users, and a reset takes back what it taught; a table of
// verdicts on free-mail, company, forged, unauthenticated and plus-address
// senders, each followed by a friend's mail, a stranger's with the same
// subject or sign-off and the sender's next mail.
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

// One mail of a table row. `auth`: what the own server (localhost) wrote in
// its Authentication-Results field for the From domain: "pass", "fail", or
// nothing (no field).
struct TableMail {
  std::string from;  // "Name <address>"
  std::string subject;
  std::string text;
  std::string auth;
};

std::string address_of(const std::string& from) {
  const std::size_t open = from.find('<');
  return open == std::string::npos ? from : from.substr(open + 1, from.find('>') - open - 1);
}

std::string mail_text(const TableMail& m, const std::string& user, int n) {
  const std::string address = address_of(m.from);
  const std::string domain = address.substr(address.rfind('@') + 1);
  std::string head;
  if (m.auth == "pass")
    head = fmt::format("Authentication-Results: localhost; spf=pass smtp.mailfrom={0}; dkim=pass header.d={0}; "
                       "dmarc=pass header.from={0}\r\n", domain);
  else if (m.auth == "fail")
    head = fmt::format("Authentication-Results: localhost; spf=fail smtp.mailfrom={0}; dkim=none; "
                       "dmarc=fail header.from={0}\r\n", domain);
  return head + fmt::format("From: {}\r\nTo: <{}>\r\nSubject: {}\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                            "Message-ID: <t{}@mail.example>\r\n\r\n{}\r\n",
                            m.from, user, m.subject, n, m.text);
}

TEST_F(VerdictLearningDovecot, ATableOfVerdictsTeachesOnlyWhatTheSenderProved) {
  const std::string user = "imap@example.org";
  const std::string phish_text = "Ihr Konto wird heute gesperrt. Bestaetigen Sie sofort Ihr Passwort.";
  const std::string invoice_text = "Im Anhang Ihre Rechnung. Ihr Kundenservice Team";
  struct Row {
    std::string name;
    bool spam;             // the verdict: "Spam" or "Kein Spam"
    std::string learned;   // what the answer says it taught
    TableMail judged, friend_mail, stranger, next;
    float next_confidence;  // the learned_spam finding of the next mail; 0: none
    bool next_cleared;      // "Kein Spam": the next mail's findings cleared
  };
  const Row rows[] = {
      {"Spam on an authenticated free-mail sender", true, "address",
       {"Lotto <lotto.2026@gmail.com>", "Ihre Rechnung 4711", invoice_text, "pass"},
       {"Maria <maria.schmidt@gmail.com>", "Treffen am Freitag", "Bis Freitag!", "pass"},
       {"Ihr Kundenservice <info@paket.example>", "Ihre Rechnung 0816", invoice_text, "pass"},
       {"Lotto <lotto.2026@gmail.com>", "Ihre Rechnung 4712", invoice_text, "pass"}, 0.9f, false},
      {"Spam on an authenticated company sender", true, "domain",
       {"Shop <info@billig-shop.example>", "Ihre Rechnung 2026", invoice_text, "pass"},
       {"Anna <anna@gmx.de>", "Ihre Rechnung 2026", "Hier meine Rechnung.", "pass"},
       {"Ihr Kundenservice <service@stadtwerke.example>", "Ihre Rechnung 2027", invoice_text, "pass"},
       {"Shop <verkauf@billig-shop.example>", "Angebot der Woche", "Nur heute.", "pass"}, 0.75f, false},
      {"Spam on a forged company sender", true, "address",
       {"PayPal <service@paypal.com>", "Ihr Konto wird gesperrt", phish_text, "fail"},
       {"PayPal <service@paypal.com>", "Ihre Zahlung an Anna", "Sie haben 20 EUR gesendet.", "pass"},
       {"PayPal <news@paypal.com>", "Ihr Konto wird gesperrt", "Neue Bedingungen.", "pass"},
       {"PayPal <service@paypal.com>", "Letzte Warnung: Konto gesperrt", phish_text, "fail"}, 0.9f, false},
      {"Spam on an unauthenticated sender", true, "address",
       {"Gewinn <gewinn@verein.example>", "Ihr Gewinnspiel wartet", "Ihr Gewinnspiel Team", ""},
       {"Kassenwart <kasse@verein.example>", "Mitgliedsbeitrag", "Bitte bis Ende Mai.", ""},
       {"Ihr Gewinnspiel <info@radio.example>", "Ihr Gewinnspiel wartet", "Ihr Gewinnspiel Team", ""},
       {"Gewinn <gewinn@verein.example>", "Noch 2 Tage", "Ihr Gewinnspiel Team", ""}, 0.9f, false},
      {"Spam on a plus address", true, "address",
       {"Anna <anna+werbung@firma.example>", "Sonderangebot 50", "Nur heute.", ""},
       {"Anna <anna@firma.example>", "Sonderangebot 50", "Schau mal.", ""},
       {"Laden <info@laden.example>", "Sonderangebot 60", "Nur heute.", ""},
       {"Anna <anna+werbung@firma.example>", "Sonderangebot 70", "Nur heute.", ""}, 0.9f, false},
      {"Kein Spam on an authenticated free-mail sender", false, "address",
       {"PayPal Service <pp.hilfe@gmail.com>", "Dringend: Ihr PayPal Konto wird gesperrt", phish_text, "pass"},
       {"PayPal Service <sicherheit.pp@gmail.com>", "Dringend: Ihr PayPal Konto wird gesperrt", phish_text, "pass"},
       {"PayPal Service <hilfe@konto-pp.example>", "Dringend: Ihr PayPal Konto wird gesperrt", phish_text, "pass"},
       {"PayPal Service <pp.hilfe@gmail.com>", "Dringend: Ihr PayPal Konto bleibt gesperrt", phish_text, "pass"}, 0.0f,
       true},
      {"Kein Spam on a forged company sender", false, "nothing",
       {"PayPal <service@paypal.com>", "Dringend: Konto gesperrt", phish_text, "fail"},
       {"PayPal <service@paypal.com>", "Ihre Zahlung an Anna", "Sie haben 20 EUR gesendet.", "pass"},
       {"PayPal <hilfe@konto-pp.example>", "Dringend: Konto gesperrt", phish_text, ""},
       {"PayPal <service@paypal.com>", "Dringend: Konto bald gesperrt", phish_text, "fail"}, 0.0f, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
      ASSERT_EQ(rc, 0) << out;
    }
    MailAccount acc = test::account("peer", true, ProtocolDto::Imap);
    acc.server = account_from_input(ProtocolDto::Imap, "localhost", peer_.imaps, user, peer_.password);
    test::ScanHarness h({acc}, real_mail_access());
    for (const TableMail* m : {&row.judged, &row.friend_mail, &row.stranger, &row.next}) {
      auto [out, rc] = peer_.save(user, mail_text(*m, user, ++n));
      ASSERT_EQ(rc, 0) << out;
    }
    ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
    const auto before = h.state->findings.copy();
    const auto of = [](const std::vector<FindingRecord>& list, const TableMail& m) -> const FindingRecord& {
      return record_of(list, address_of(m.from), m.subject);
    };
    const auto as_without_verdict = [&](const std::vector<FindingRecord>& list, const TableMail& m) {
      SCOPED_TRACE(m.from + " / " + m.subject);
      EXPECT_EQ(of(list, m).risk_score, of(before, m).risk_score);
      EXPECT_EQ(of(list, m).result.findings, of(before, m).result.findings);
    };

    const std::string judged_id = of(before, row.judged).message_id;
    auto learned = set_user_override(*h.app, acc.id, judged_id, row.spam, h.token());
    ASSERT_TRUE(learned) << learned.error().message;
    ASSERT_TRUE(*learned);
    EXPECT_EQ((*learned)->learned, row.learned);
    rescan_now(*h.app, h.token());
    const auto after = h.state->findings.copy();
    as_without_verdict(after, row.friend_mail);
    as_without_verdict(after, row.stranger);
    const FindingRecord& next = of(after, row.next);
    const CheckReport& next_spam = learned_spam_report(next);
    if (row.next_confidence > 0) {
      ASSERT_EQ(next_spam.findings.size(), 1u) << next_spam.detail;
      EXPECT_EQ(next_spam.findings[0].confidence, row.next_confidence);
    } else if (row.next_cleared) {
      EXPECT_LT(next.risk_score, of(before, row.next).risk_score);
    } else {
      as_without_verdict(after, row.next);
    }

    // "Reset": every mail as without the verdict, the lists as before it.
    ASSERT_TRUE(set_user_override(*h.app, acc.id, judged_id, std::nullopt, h.token()));
    EXPECT_TRUE(h.state->learned_spam.copy().empty());
    EXPECT_TRUE(h.state->learned_clean.copy().empty());
    rescan_now(*h.app, h.token());
    const auto reset = h.state->findings.copy();
    for (const TableMail* m : {&row.judged, &row.friend_mail, &row.stranger, &row.next}) as_without_verdict(reset, *m);
  }
}

// "Spam" on one mail of an address, "Kein Spam" on another of it, then "Reset"
// of the second: the first verdict's lesson is back and catches the next mail.
TEST_F(VerdictLearningDovecot, AResetGivesBackWhatItsVerdictTookAway) {
  const std::string user = "imap@example.org";
  {
    auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
    ASSERT_EQ(rc, 0) << out;
  }
  MailAccount acc = test::account("peer", true, ProtocolDto::Imap);
  acc.server = account_from_input(ProtocolDto::Imap, "localhost", peer_.imaps, user, peer_.password);
  test::ScanHarness h({acc}, real_mail_access());
  const TableMail a1{"Shop <info@billig-shop.example>", "Gewinn 1", "Nur heute.", "pass"};
  const TableMail a2{"Shop <info@billig-shop.example>", "Gewinn 2", "Nur heute.", "pass"};
  const TableMail a3{"Shop <info@billig-shop.example>", "Gewinn 3", "Nur heute.", "pass"};
  int n = 100;
  for (const TableMail* m : {&a1, &a2}) {
    auto [out, rc] = peer_.save(user, mail_text(*m, user, ++n));
    ASSERT_EQ(rc, 0) << out;
  }
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  const std::string id1 = record_of(h.state->findings.copy(), "info@billig-shop.example", a1.subject).message_id;
  const std::string id2 = record_of(h.state->findings.copy(), "info@billig-shop.example", a2.subject).message_id;
  ASSERT_TRUE(set_user_override(*h.app, acc.id, id1, true, h.token()));
  const auto taught = h.state->learned_spam.copy();
  ASSERT_EQ(taught.size(), 1u);
  ASSERT_TRUE(set_user_override(*h.app, acc.id, id2, false, h.token()));
  EXPECT_TRUE(h.state->learned_spam.copy().empty());
  ASSERT_TRUE(set_user_override(*h.app, acc.id, id2, std::nullopt, h.token()));
  EXPECT_EQ(h.state->learned_spam.copy(), taught);
  EXPECT_EQ(load_learned_spam_list(h.storage), taught);
  {
    auto [out, rc] = peer_.save(user, mail_text(a3, user, ++n));
    ASSERT_EQ(rc, 0) << out;
  }
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  const auto list = h.state->findings.copy();
  EXPECT_EQ(record_of(list, "info@billig-shop.example", a1.subject).user_override, true);
  const CheckReport& next = learned_spam_report(record_of(list, "info@billig-shop.example", a3.subject));
  ASSERT_EQ(next.findings.size(), 1u) << next.detail;
  EXPECT_EQ(next.findings[0].confidence, 0.9f);
}

TEST_F(VerdictLearningDovecot, ImapFreeMailVerdictJudgesTheAddressAndTheResetTakesItBack) {
  verdict_on_free_mail(ProtocolDto::Imap, "imap@example.org", peer_.imaps);
}

TEST_F(VerdictLearningDovecot, Pop3FreeMailVerdictJudgesTheAddressAndTheResetTakesItBack) {
  verdict_on_free_mail(ProtocolDto::Pop3, "pop3@example.org", peer_.pop3s);
}

}  // namespace
}  // namespace bjw
