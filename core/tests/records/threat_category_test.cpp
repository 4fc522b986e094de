#include "records/threat_category.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(ParseThreatCategory, FoldsAsciiCaseOnly) {
  struct Row { std::string_view label; std::optional<ThreatCategory> want; };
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
  EXPECT_EQ(kThreatCategoryNames.front(), "CryptoScam");
  EXPECT_EQ(kThreatCategoryNames.back(), "Blocklisted");
}

}  // namespace
}  // namespace bjw
