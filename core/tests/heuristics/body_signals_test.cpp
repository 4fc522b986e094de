#include "heuristics/body_signals.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

TEST(BodySignals, EmptyBodyIsNotRun) {
  const CheckReport r = check_body_signals(" \r\n\t ", kGerman);
  EXPECT_FALSE(r.ran);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.detail, "kein Mailtext geladen");
  EXPECT_EQ(r.label, "Mailtext-Signale");
  EXPECT_EQ(check_label(check_id::kBodySignals, kEnglish), "Body text signals");
}

TEST(BodySignals, WalletAddresses) {
  const std::string hex40 = "0x52908400098527886E0F7030069857D2E4169EE7";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"pay to bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq now", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"},
      {"pay to BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ now", ""},
      {"send " + hex40 + ".", hex40},
      {"send " + hex40 + "a", ""},
      {"legacy 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 ok", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
      {"legacy 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNV0l ok", ""},
      {"order 12345678901234567890123456", ""},
  };
  for (const auto& [body, wallet] : rows) {
    SCOPED_TRACE(body);
    const CheckReport r = check_body_signals(body, kEnglish);
    if (wallet.empty()) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
    } else {
      ASSERT_EQ(r.findings.size(), 1u);
      EXPECT_EQ(r.findings[0].category, ThreatCategory::CryptoScam);
      EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.35f);
      EXPECT_EQ(r.detail, "Crypto wallet address mentioned in mail body: \"" + wallet + "\"");
    }
  }
}

TEST(BodySignals, ThreeSignalsInTableOrder) {
  const CheckReport r = check_body_signals(
      "Send 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 a GIFT CARD, Don't tell anyone. Act now, urgently!", kEnglish);
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.3f);
  EXPECT_EQ(r.findings[1].category, ThreatCategory::CryptoScam);
  EXPECT_FLOAT_EQ(r.findings[1].confidence, 0.5f);
  EXPECT_EQ(r.detail,
            "Urgency wording in mail body: \"act now\"; "
            "Typical scam/secrecy wording in mail body: \"gift card, don't tell anyone\"; "
            "Crypto wallet address mentioned in mail body: \"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2\"");
  const CheckReport none = check_body_signals("Ihre Bestellung ist unterwegs.", kGerman);
  EXPECT_TRUE(none.ran);
  EXPECT_EQ(none.detail, "keine auffälligen Formulierungen oder Wallet-Adressen im Mailtext gefunden");
  EXPECT_EQ(check_body_signals("Bitte ERZÄHLEN SIE NIEMANDEM davon", kGerman).detail,
            "Typische Betrugs-/Verschwiegenheits-Formulierung im Mailtext: \"erzählen sie niemandem\"");
}

}  // namespace
}  // namespace bjw
