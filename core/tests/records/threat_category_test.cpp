/*
 * Checks the two ways a threat category is read from text. parse_threat_category matches a whole
 * label without regard to ASCII case and answers nullopt for the rest, while the JSON pair to_json
 * and from_json goes by the exact spelling. Both loops walk kThreatCategoryNames by index, so they
 * hold only while the name table and the enum keep the same order.
 */
#include "records/threat_category.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bjw {
namespace {

TEST(ParseThreatCategory, FoldsAsciiCaseOnly) {
  struct Row { std::string_view label; std::optional<ThreatCategory> want; };
  // The refused rows pin the limits of the match: no trimming, no dropped separators, no prefix
  // match. "None" and "FalsePositive" must not pass for categories either.
  const Row rows[] = {
      {"Phishing", ThreatCategory::Phishing},
      {"PHISHING", ThreatCategory::Phishing},
      {"ceofraud", ThreatCategory::CeoFraud},
      {"jobscam", ThreatCategory::JobScam},
      {"CryptoInvestmentFraud", ThreatCategory::CryptoInvestmentFraud},
      {"None", std::nullopt},
      {"FalsePositive", std::nullopt},
      {"", std::nullopt},
      {" Phishing", std::nullopt},
      {"Ceo Fraud", std::nullopt},
      {"ceo_fraud", std::nullopt},
      {"crypto-scam", std::nullopt},
      {"CryptoInvestmentFraudX", std::nullopt},
      {"Phish\xC4\xB0ng", std::nullopt},  // dotted capital I in place of i
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(parse_threat_category(row.label), row.want);
  }
}

TEST(ParseThreatCategory, EveryNameParsesToItsOwnIndex) {
  for (std::size_t i = 0; i < kThreatCategoryCount; ++i) {
    EXPECT_EQ(parse_threat_category(kThreatCategoryNames[i]), static_cast<ThreatCategory>(i));
  }
  // The loop would still pass if table and enum were reordered together; these two fix the ends.
  EXPECT_EQ(kThreatCategoryNames.front(), "CryptoScam");
  EXPECT_EQ(kThreatCategoryNames.back(), "Blocklisted");
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

TEST(ThreatCategoryJson, EveryCategoryRoundTripsByItsName) {
  for (std::size_t i = 0; i < kThreatCategoryCount; ++i) {
    auto c = static_cast<ThreatCategory>(i);
    std::string text = to_json(c);
    EXPECT_EQ(text, "\"" + std::string(kThreatCategoryNames[i]) + "\"");
    EXPECT_EQ(from_json<ThreatCategory>(text), c);
  }
}

TEST(ThreatCategoryJson, UnknownNameListsAllFiftyInOrder) {
  // Lower case is enough to fail here, though the label parser accepts the same word below.
  auto r = from_json<ThreatCategory>("\"phishing\"");
  ASSERT_FALSE(r);
  const std::string& m = r.error().message;
  EXPECT_TRUE(m.starts_with("unknown variant `phishing`, expected one of `CryptoScam`, `CryptoInvestmentFraud`, "));
  EXPECT_TRUE(m.ends_with(", `ObfuscatedSpam`, `Blocklisted` at line 1 column 10"));
  // Each quoted name has two backticks: fifty variants plus the unknown one make 102.
  EXPECT_EQ(std::count(m.begin(), m.end(), '`'), 2 * (50 + 1));
  EXPECT_EQ(parse_threat_category("phishing"), ThreatCategory::Phishing);
  // JSON also takes a category as an object with the name as its one key and null as value.
  EXPECT_EQ(from_json<ThreatCategory>(R"({"Blocklisted":null})"), ThreatCategory::Blocklisted);
}

}  // namespace
}  // namespace bjw
