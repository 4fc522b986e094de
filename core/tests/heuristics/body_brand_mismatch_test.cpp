#include "heuristics/body_brand_mismatch.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

TEST(BodyBrandMismatch, FirstIdentityTheSenderDomainDoesNotBack) {
  struct Row {
    std::string body, from;
    float confidence;  // 0: no finding
    std::string reason;
  };
  const std::vector<Row> rows = {
      // A brand named as a payment option is no claim to be that brand.
      {"Zahlen Sie bequem mit PayPal.", "shop@shop.example", 0.0f, ""},
      {"Ihr PayPal-Team", "service@shop.example", 0.6f,
       "Mail body claims the identity \"paypal\", but sender domain \"shop.example\" does not belong to \"paypal\""},
      {"Your PayPal account", "service@paypal.de", 0.0f, ""},
      {"Your PayPal account", "service@Mail.PayPal.COM", 0.0f, ""},
      // A sign-off naming the sender's own brand or name claims nothing foreign.
      {"Ihr PayPal-Team", "service@paypal.com", 0.0f, ""},
      {"Ihr Beispiel-Team", "info@beispiel.example", 0.0f, ""},
      {"Your Mondo Dev account", "list@news.mondo-dev.example", 0.0f, ""},
      {"Ihr Beispiel-Konto", "info@other.example", 0.45f,
       "Mail body claims the identity \"beispiel\", but sender domain \"other.example\" does not belong to "
       "\"beispiel\""},
      {"Your PayPal account", "service@PayPal.Evil.Test", 0.6f,
       "Mail body claims the identity \"paypal\", but sender domain \"PayPal.Evil.Test\" does not belong to "
       "\"paypal\""},
      {"Your PayPal account", "service@", 0.0f, ""},
      {"Nothing to see", "a@shop.example", 0.0f, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body + " / " + row.from);
    const CheckReport r = check_body_brand_mismatch(row.body, "Info", std::nullopt, row.from, kEnglish);
    EXPECT_TRUE(r.ran);
    if (row.confidence == 0.0f) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
      EXPECT_EQ(r.detail, "no brand identity claim in the mail body contradicting the sender domain");
      continue;
    }
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].category, ThreatCategory::LookalikeDomain);
    EXPECT_FLOAT_EQ(r.findings[0].confidence, row.confidence);
    EXPECT_EQ(r.detail, row.reason);
  }
}

TEST(BodyBrandMismatch, EmptyBodyAndGermanTexts) {
  CheckReport r = check_body_brand_mismatch("  ", "PayPal", std::nullopt, "x@evil.test", kGerman);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.detail, "kein Mailtext geladen");
  EXPECT_EQ(check_label(check_id::kBodyBrandMismatch, kGerman), "Markenname im Mailtext vs. Absenderdomain");
  r = check_body_brand_mismatch("Hallo", "Ihr Konto", std::string("DHL Paket"), "x@evil.test", kGerman);
  EXPECT_EQ(r.detail, "Mailtext behauptet die Identität \"dhl\", Absenderdomain \"evil.test\" gehört aber nicht zu \"dhl\"");
}

}  // namespace
}  // namespace bjw
