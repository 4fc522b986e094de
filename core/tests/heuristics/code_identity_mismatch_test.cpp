#include "heuristics/code_identity_mismatch.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(CheckCodeIdentityMismatch, Cases) {
  struct Row {
    std::string name;
    std::string subject;
    std::optional<std::string> display_name;
    std::string sender;
    bool finding;
  };
  const Row rows[] = {
      {"unrelated display name", "Ihr Sicherheitscode: 482913", "Microsoft Account Team", "x@login-alerts.example", true},
      {"name in the domain", "Ihr Sicherheitscode: 482913", "PayPal", "x@paypal-secure.example", false},
      {"three digits", "Ihr Code 123", "Microsoft Account Team", "x@login-alerts.example", false},
      {"nine digits", "Ihr Code 123456789", "Microsoft Account Team", "x@login-alerts.example", false},
      {"eight digits", "Ihr Code 12345678", "Microsoft Account Team", "x@login-alerts.example", true},
      {"digits glued to letters", "Code ab1234", "Microsoft Account Team", "x@login-alerts.example", false},
      {"digits set off by punctuation", "Code:1234.", "Microsoft Account Team", "x@login-alerts.example", true},
      {"konto and a year", "Kontoauszug 2024", "Sparkasse Filiale", "x@mailing.example", true},
      {"short words only", "Ihr Code 482913", "DB AG", "x@mailing.example", false},
      {"no display name", "Ihr Code 482913", std::nullopt, "x@mailing.example", false},
      {"no code word", "Lieferung 482913", "Microsoft Account Team", "x@mailing.example", false},
      {"empty sender", "Ihr Code 482913", "Microsoft Account Team", "", false},
      {"arabic-indic digits count", "Code \xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "Microsoft Team", "x@mail.example", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckReport report = check_code_identity_mismatch(row.subject, row.display_name, row.sender, kGerman);
    EXPECT_TRUE(report.ran);
    ASSERT_EQ(report.findings.size(), row.finding ? 1u : 0u);
    if (row.finding) {
      EXPECT_EQ(report.findings[0].category, ThreatCategory::TwoFactorPhishing);
      EXPECT_EQ(report.findings[0].confidence, 0.4f);
      EXPECT_EQ(report.detail, report.findings[0].reason);
    } else {
      EXPECT_EQ(report.detail, "kein Sicherheitscode-Muster mit unpassender Absenderidentität erkannt");
    }
  }
}

TEST(CheckCodeIdentityMismatch, ReasonNamesNameAndDomainAsWritten) {
  CheckReport report =
      check_code_identity_mismatch("Your security code 482913", "Microsoft Account Team", "x@Login-Alerts.example", kEnglish);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.detail,
            "Subject looks like a security/verification code, but display name \"Microsoft Account Team\" doesn't "
            "match any part of the sender domain \"Login-Alerts.example\"");
}

TEST(DisplayNameTokens, SplitAndFilter) {
  EXPECT_EQ(display_name_tokens("microsoft account-team db"),
            (std::vector<std::string>{"microsoft", "accountteam"}));
  EXPECT_EQ(alphanumeric_only("login-alerts.example"), "loginalertsexample");
  EXPECT_EQ(alphanumeric_only("Ärger 1&1"), "Ärger11");
}

}  // namespace
}  // namespace bjw
