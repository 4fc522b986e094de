#include "heuristics/callback_scam.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

TEST(CallbackScam, SecurityNoticeWithAPhoneNumber) {
  const std::string urgent = "Ihr Konto wird gesperrt, rufen Sie +49 30 1234 5678 an";
  const std::string plain = "Ihr Konto: rufen Sie +49 30 1234 5678 an";
  const std::optional<std::string> linked = "<a href=\"https://x.example/\">x</a>";
  const std::optional<std::string> unlinked = "<p>Rufen Sie an</p>";
  struct Row {
    std::string body;
    std::optional<std::string> html;
    std::string subject;
    float confidence;  // 0: no finding
  };
  const std::vector<Row> rows = {
      {urgent, std::nullopt, "", 0.5f},
      {urgent, linked, "", 0.4f},
      {urgent, unlinked, "", 0.5f},
      // Without an urgency phrase a number beside an account word is no notice.
      {plain, linked, "", 0.0f},
      {plain, unlinked, "", 0.0f},
      {plain, std::nullopt, "", 0.0f},
      {"Support: +1 (800) 555-0199, Mo-Fr", std::nullopt, "Re: [list] Account setup", 0.0f},
      {"Rufen Sie +49 30 1234 5678 an", std::nullopt, "", 0.0f},
      {"Rufen Sie +49 30 1234 5678 an", std::nullopt, "Security alert: account suspended", 0.5f},
      {"Konto gesperrt: 0800 1234567", std::nullopt, "", 0.5f},
      {"Konto gesperrt: 030/123456", std::nullopt, "", 0.5f},
      {"Account suspended: +1 (800) 555-0199", std::nullopt, "", 0.5f},
      {"Konto gesperrt: 0123", std::nullopt, "", 0.0f},
      {"Konto gesperrt: x0800 1234567", std::nullopt, "", 0.0f},
      {"Konto gesperrt: 0800 1234567x", std::nullopt, "", 0.0f},
      {"Konto gesperrt: x+4930123456789", std::nullopt, "", 0.5f},
      {"Konto gesperrt", std::nullopt, "Ruf +49 30 1234 5678", 0.0f},
      {"Konto gesperrt", std::string("<p>+49 30 1234 5678</p>"), "", 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body + " | " + row.html.value_or("(no html)") + " | " + row.subject);
    const CheckReport r = check_callback_scam(row.body, row.html, row.subject, kEnglish);
    EXPECT_TRUE(r.ran);
    if (row.confidence == 0.0f) {
      EXPECT_TRUE(r.findings.empty());
      EXPECT_EQ(r.detail, "no callback scam pattern detected");
      continue;
    }
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].category, ThreatCategory::TechSupportScam);
    EXPECT_FLOAT_EQ(r.findings[0].confidence, row.confidence);
    EXPECT_EQ(r.detail,
              "Security/account notification names a callback phone number instead of a link - typical "
              "callback/tech-support scam pattern");
  }
}

TEST(CallbackScam, EmptyBodyIsNotRun) {
  const CheckReport r = check_callback_scam("\n", std::string("<a href=x>"), "Konto +49 30 1234 5678", kItalian);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.detail, "nessun corpo della mail caricato");
  EXPECT_EQ(check_label(check_id::kCallbackScam, kGerman),
            "Rückruf-Masche (Sicherheitsmeldung + Telefonnummer statt Link)");
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

TEST(CallbackScam, ReadsTheSecurityWordsOfEveryLanguage) {
  for (const char* body : {"Dringend: Ihr Kundenkonto, rufen Sie +49 30 1234 5678 an",
                           "Urgent: your account, call +49 30 1234 5678",
                           "Urgent : sécurité de votre compte, appelez le +33 1 23 45 67 89",
                           "Urgente: seguridad de su cuenta, llame al +34 912 345 678",
                           "Urgente: sicurezza del tuo conto, chiami il +39 06 1234 5678"}) {
    SCOPED_TRACE(body);
    const CheckReport r = check_callback_scam(body, std::nullopt, "", kEnglish);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.5f);
  }
  // "compte" alone is also "count" ("tenir compte de"), so it is no security word.
  EXPECT_TRUE(check_callback_scam("Urgent : merci de tenir compte du +33 1 23 45 67 89", std::nullopt, "", kFrench)
                  .findings.empty());
}

}  // namespace
}  // namespace bjw
