#include "heuristics/learned_spam.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

LearnedSpamEntry entry(std::string address, std::string domain, std::string fingerprint = "",
                       std::vector<std::string> brands = {}) {
  return {std::move(address), std::move(domain), std::move(fingerprint), std::move(brands), 1700000000};
}

LearnedSpamEntry unproven(std::string address, std::string domain) {
  LearnedSpamEntry e = entry(std::move(address), std::move(domain));
  e.sender_unproven = true;
  return e;
}

MailMessage message(std::string from, std::string subject = "", std::optional<std::string> name = std::nullopt) {
  MailMessage m;
  m.from_address = std::move(from);
  m.subject = std::move(subject);
  m.from_name = std::move(name);
  return m;
}

TEST(ComputeSubjectFingerprint, Cases) {
  EXPECT_EQ(compute_subject_fingerprint("Ihre Rechnung 2024-0815 vom 03.04."), "ihre rechnung #-# vom #.#.");
  EXPECT_EQ(compute_subject_fingerprint("  Order #123  "), "order ##");
  EXPECT_EQ(compute_subject_fingerprint(" \t "), "");
  EXPECT_EQ(compute_subject_fingerprint("Rechnung 4711 fällig"), compute_subject_fingerprint("rechnung 12  fällig"));
  EXPECT_EQ(compute_subject_fingerprint("ÄRGER\u00a0\u0663\u0664"), "ärger \u0663\u0664");  // other digits are kept
}

TEST(EntryDomainsRelated, Cases) {
  EXPECT_TRUE(entry_domains_related("mail.shop.example", "shop.example"));
  EXPECT_TRUE(entry_domains_related("shop.example", "mail.shop.example"));
  EXPECT_FALSE(entry_domains_related("badshop.example", "shop.example"));
  EXPECT_FALSE(entry_domains_related("badexample", "example"));
  EXPECT_FALSE(entry_domains_related("", ""));
}

TEST(CheckLearnedSpam, Rules) {
  struct Row {
    std::string name;
    MailMessage message;
    std::vector<LearnedSpamEntry> entries;
    float confidence;  // 0: no finding
    std::string reason;
    bool authenticated = false;
  };
  const Row rows[] = {
      {"address in capitals beats an earlier domain match", message("Bad@Spam.Example"),
       {entry("other@spam.example", "spam.example"), entry("bad@spam.example", "spam.example")}, 0.9f,
       "Absenderadresse \"bad@spam.example\" wurde bereits einmal als Spam markiert"},
      {"sub-domain sender", message("x@mail.shop.example"), {entry("y@shop.example", "shop.example")}, 0.75f,
       "Absenderdomain \"mail.shop.example\" (bzw. \"shop.example\") wurde bereits einmal als Spam markiert"},
      {"parent-domain sender", message("x@shop.example"), {entry("y@mail.shop.example", "mail.shop.example")}, 0.75f,
       "Absenderdomain \"shop.example\" (bzw. \"mail.shop.example\") wurde bereits einmal als Spam markiert"},
      {"no dot before the entry domain", message("x@badexample"), {entry("y@example", "example")}, 0.0f, ""},
      // A subject template stays with its sender: "Ihre Rechnung 0816" of another is no sign.
      {"same subject template from another sender", message("x@new.example", "rechnung 12  fällig"),
       {entry("y@old.example", "old.example", "rechnung # fällig")}, 0.0f, ""},
      {"empty fingerprints never match", message("x@new.example", ""), {entry("y@old.example", "old.example", "")}, 0.0f,
       ""},
      {"brand from a foreign domain", message("x@evil.example", "Konto", "PayPal Service"),
       {entry("y@old.example", "old.example", "", {"paypal"})}, 0.5f,
       "Marke \"paypal\" wurde bereits einmal in einer als Spam markierten Mail missbraucht, diesmal von einer neuen "
       "Absenderdomain"},
      {"brand from its own domain", message("x@paypal.de", "Konto", "PayPal Service"),
       {entry("y@old.example", "old.example", "", {"paypal"})}, 0.0f, ""},
      {"brand only in the body", [] { auto m = message("x@evil.example", "Hallo"); m.body_text = "paypal"; return m; }(),
       {entry("y@old.example", "old.example", "", {"paypal"})}, 0.0f, ""},
      // Free-mail: an entry speaks for its address only, also one stored before the rule.
      {"another sender of the same free-mail provider", message("maria.schmidt@gmail.com", "Treffen am Freitag"),
       {entry("lotto.gewinner2026@gmail.com", "gmail.com", "sie haben gewonnen")}, 0.0f, ""},
      {"a sub-domain of a free-mail provider", message("x@mail.gmx.net"), {entry("y@gmx.net", "gmx.net")}, 0.0f, ""},
      {"the entry's own free-mail address", message("Lotto.Gewinner2026@gmail.com"),
       {entry("lotto.gewinner2026@gmail.com", "gmail.com")}, 0.9f,
       "Absenderadresse \"lotto.gewinner2026@gmail.com\" wurde bereits einmal als Spam markiert"},
      {"the subject template from another free-mail sender", message("gewinn.2027@gmail.com", "Sie haben 1000 EUR gewonnen"),
       {entry("lotto.gewinner2026@gmail.com", "gmail.com", "sie haben # eur gewonnen")}, 0.0f, ""},
      // An entry of an unproven sender (a forged From) judges the forgery, not the owner.
      {"unproven entry, the next unauthenticated mail of the address", message("service@paypal.com"),
       {unproven("service@paypal.com", "paypal.com")}, 0.9f,
       "Absenderadresse \"service@paypal.com\" wurde bereits einmal als Spam markiert"},
      {"unproven entry, the owner's authenticated mail", message("service@paypal.com"),
       {unproven("service@paypal.com", "paypal.com")}, 0.0f, "", true},
      {"unproven entry, another address of the domain", message("news@paypal.com"),
       {unproven("service@paypal.com", "paypal.com")}, 0.0f, ""},
      {"proven entry, the address's authenticated mail", message("win@lotto.example"),
       {entry("win@lotto.example", "lotto.example")}, 0.9f,
       "Absenderadresse \"win@lotto.example\" wurde bereits einmal als Spam markiert", true},
      {"a brand phrase of everyday words", message("x@paket.example", "Ihre Sendung", "Ihr Kundenservice"),
       {entry("y@old.example", "old.example", "", {"ihr kundenservice", "ihr gewinnspiel"})}, 0.0f, ""},
      {"a sender domain that is only a suffix of a free-mail entry", message("x@com"),
       {entry("y@gmail.com", "gmail.com")}, 0.0f, ""},
      // Brands match whole words of the normalised name and subject; common words never.
      {"brand inside a longer word", message("x@evil.example", "Neue Nachricht im Postfach"),
       {entry("y@old.example", "old.example", "", {"post"})}, 0.0f, ""},
      {"brand as a word of its own", message("x@evil.example", "Ihre Post: Zustellung fehlgeschlagen"),
       {entry("y@old.example", "old.example", "", {"post"})}, 0.5f,
       "Marke \"post\" wurde bereits einmal in einer als Spam markierten Mail missbraucht, diesmal von einer neuen "
       "Absenderdomain"},
      {"brand with an umlaut against the folded subject", message("x@evil.example", "Ihr MÜLLER-Konto"),
       {entry("y@old.example", "old.example", "", {"müller"})}, 0.5f,
       "Marke \"müller\" wurde bereits einmal in einer als Spam markierten Mail missbraucht, diesmal von einer neuen "
       "Absenderdomain"},
      {"restored common words do not match", message("x@shop.example", "Ihre Bestellung 4711 ist unterwegs", "Ihr Shop"),
       {entry("y@old.example", "old.example", "", {"ihr", "und"})}, 0.0f, ""},
      {"a common word inside a longer one", message("x@stadtwerke.example", "Kundeninformation zum Zählerstand"),
       {entry("y@old.example", "old.example", "", {"und"})}, 0.0f, ""},
      {"empty sender matches an entry without address", message(""), {entry("", "")}, 0.9f,
       "Absenderadresse \"\" wurde bereits einmal als Spam markiert"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckReport report = check_learned_spam(row.message, row.entries, row.authenticated, kGerman);
    EXPECT_EQ(report.id, "learned_spam");
    EXPECT_TRUE(report.ran);
    if (row.confidence == 0.0f) {
      EXPECT_TRUE(report.findings.empty());
      EXPECT_EQ(report.detail, "keine Übereinstimmung mit zuvor als Spam markierten Mails");
    } else {
      ASSERT_EQ(report.findings.size(), 1u);
      EXPECT_EQ(report.findings[0].confidence, row.confidence);
      EXPECT_EQ(report.findings[0].category, ThreatCategory::Blocklisted);
      EXPECT_EQ(report.findings[0].reason, row.reason);
      EXPECT_EQ(report.detail, row.reason);
    }
  }
}

TEST(LearnableBrandName, BrandsAndProperNamesNotPhrasesOfEverydayWords) {
  for (std::string_view name : {"paypal", "Sparkasse", "deutsche bank", "müller", "otto versand"})
    EXPECT_TRUE(learnable_brand_name(name)) << name;
  for (std::string_view name : {"ihr kundenservice", "Ihr Gewinnspiel", "your account", "kundenservice team", "team",
                                "votre colis", "", " "})
    EXPECT_FALSE(learnable_brand_name(name)) << name;
}

TEST(CheckLearnedSpam, EmptyListAndDeliveryNotifications) {
  CheckReport empty = check_learned_spam(message("MAILER-DAEMON@mx.example"), {}, false, kEnglish);
  EXPECT_TRUE(empty.ran);
  EXPECT_EQ(empty.detail, "learning list is empty");
  CheckReport bounce = check_learned_spam(message("postmaster@mx.example"), {entry("postmaster@mx.example", "mx.example")},
                                          false, kGerman);
  EXPECT_FALSE(bounce.ran);
  EXPECT_TRUE(bounce.findings.empty());
  EXPECT_EQ(bounce.detail, "automatisierte Zustellbenachrichtigung - Lernliste wird nicht angewendet");
  EXPECT_EQ(check_label(check_id::kLearnedSpam, kSpanish), "Lista personal de aprendizaje de spam");
}

}  // namespace
}  // namespace bjw
