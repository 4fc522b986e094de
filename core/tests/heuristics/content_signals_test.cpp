#include "heuristics/content_signals.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

TEST(ContentSignals, UrgencyInTheSubjectInListOrder) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Konto gesperrt, dringend!", "Dringlichkeits-Formulierung im Betreff: \"dringend, konto gesperrt\""},
      {"URGENT: needed", "Dringlichkeits-Formulierung im Betreff: \"urgent\""},
      {"URGENTLY needed", ""},  // phrases count as words, not inside longer ones
      {"Ihr Konto wird gesperrt", "Dringlichkeits-Formulierung im Betreff: \"konto wird gesperrt\""},
      {"Bitte Identität bestätigen – sofort handeln",
       "Dringlichkeits-Formulierung im Betreff: \"sofort handeln, identität bestätigen\""},
      {"IDENTITÄT BESTÄTIGEN", "Dringlichkeits-Formulierung im Betreff: \"identität bestätigen\""},
      {"Ihre Bestellung", ""},
  };
  for (const auto& [subject, reason] : rows) {
    SCOPED_TRACE(subject);
    const CheckReport r = check_content_signals(subject, std::nullopt, "a@shop.example", kGerman);
    EXPECT_TRUE(r.ran);
    if (reason.empty()) {
      EXPECT_TRUE(r.findings.empty());
      EXPECT_EQ(r.detail, "keine Dringlichkeits-Formulierung, keine Marken-Fälschung erkannt");
    } else {
      ASSERT_EQ(r.findings.size(), 1u);
      EXPECT_EQ(r.findings[0].category, ThreatCategory::Phishing);
      EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.35f);
      EXPECT_EQ(r.detail, reason);
    }
  }
}

TEST(ContentSignals, BrandInTheDisplayNameOfAForeignDomain) {
  struct Row {
    std::optional<std::string> name;
    std::string from, reason;
  };
  const std::vector<Row> rows = {
      {"PayPal Service", "service@paypal.de", ""},
      {"PayPal Service", "service@mail.PayPal.com", ""},
      {"PayPal Service", "service@pay-pal.test",
       "Display name mentions \"paypal\", but sender domain \"pay-pal.test\" is not a known paypal domain"},
      {"Amazon via PayPal", "x@amazon.de",
       "Display name mentions \"paypal\", but sender domain \"amazon.de\" is not a known paypal domain"},
      {"Shop", "x@evil.test", ""},
      // A brand counts as a whole word of the display name only.
      {"Mailing List", "list@lists.example", ""},
      {"Yahoo! Groups", "notify@yahoogroups.example", ""},
      {"Impots.gouv", "remboursement@impots-gouv-fr.online",
       "Display name mentions \"impots.gouv\", but sender domain \"impots-gouv-fr.online\" is not a known impots.gouv "
       "domain"},
      {std::nullopt, "x@evil.test", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.value_or("(none)") + " " + row.from);
    const CheckReport r = check_content_signals("Hallo", row.name, row.from, kEnglish);
    if (row.reason.empty()) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
    } else {
      ASSERT_EQ(r.findings.size(), 1u);
      EXPECT_EQ(r.findings[0].category, ThreatCategory::LookalikeDomain);
      EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.55f);
      EXPECT_EQ(r.detail, row.reason);
    }
  }
  const CheckReport both = check_content_signals("Act now", std::string("Netflix"), "n@evil.test", kEnglish);
  EXPECT_EQ(both.detail,
            "Urgency wording in subject: \"act now\"; "
            "Display name mentions \"netflix\", but sender domain \"evil.test\" is not a known netflix domain");
  EXPECT_EQ(both.label, "Content signals");
}

}  // namespace
}  // namespace bjw
