#include "heuristics/risk_score.h"

#include <gtest/gtest.h>

#include <limits>

#include "heuristics/check_frame.h"

namespace bjw {
namespace {

ScanResult result_of(std::vector<std::pair<std::string, std::vector<float>>> reports) {
  ScanResult result;
  for (auto& [id, confidences] : reports) {
    CheckReport r;
    r.id = id;
    for (float c : confidences) r.findings.push_back({ThreatCategory::Phishing, c, "x", FindingStage::Heuristic});
    push_check_report(result, std::move(r));
  }
  return result;
}

TEST(RiskScore, ScoreAndBandAtTheEdges) {
  struct Row { std::vector<float> confidences; int score, band; };
  const Row rows[] = {
      {{}, 0, 0},
      {{0.75f}, 75, 3},
      {{0.5f, 0.5f}, 75, 3},
      {{0.5f}, 50, 2},
      {{0.3f, 0.3f, 0.3f}, 66, 2},
      {{0.245f}, 25, 1},  // 24.5 rounds away from zero
      {{0.244f}, 24, 0},
      {{0.25f}, 25, 1},
      {{0.745f}, 75, 3},
      {{0.49f}, 49, 1},
      {{1.5f}, 100, 3},
      {{-0.2f}, 0, 0},
      {{-0.2f, 0.4f}, 40, 1},
      {{1.0f, 1.0f}, 100, 3},
      {{0.0f, 0.0f}, 0, 0},
      {{std::numeric_limits<float>::quiet_NaN(), 0.5f}, 50, 2},  // NaN weighs nothing
      {{std::numeric_limits<float>::infinity()}, 100, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.confidences));
    const ScanResult r = result_of({{"domain", row.confidences}});
    EXPECT_EQ(compute_risk_score(r), row.score);
    EXPECT_EQ(compute_risk_band(r), row.band);
  }
}

TEST(RiskScore, BandOfScore) {
  const std::pair<int, int> rows[] = {{0, 0}, {24, 0}, {25, 1}, {49, 1}, {50, 2}, {74, 2}, {75, 3}, {100, 3}, {255, 3}};
  for (const auto& [score, band] : rows) EXPECT_EQ(risk_band_of_score(static_cast<std::uint8_t>(score)), band) << score;
}

TEST(RiskScore, ReadsOnlyTheFlatList) {
  ScanResult r = result_of({{"domain", {0.9f}}});
  r.findings.clear();
  EXPECT_EQ(compute_risk_score(r), 0);
}

TEST(HasHardFinding, SoftSetAndLinkMismatchThreshold) {
  using Reports = std::vector<std::pair<std::string, std::vector<float>>>;
  struct Row { std::string name; Reports reports; bool want; };
  const Row rows[] = {
      {"none", {}, false},
      {"soft ids only", {{"content_signals", {0.9f}}, {"reply_to_mismatch", {0.4f}}, {"code_identity_mismatch", {0.8f}},
                         {"body_brand_mismatch", {1.0f}}, {"learned_clean", {0.5f}}, {"sender_trust", {0.5f}},
                         {"local_llm", {0.99f}}}, false},
      {"link mismatch below 0.5", {{"link_mismatch", {0.4f, 0.45f}}}, false},
      {"link mismatch at 0.5", {{"link_mismatch", {0.4f, 0.5f}}}, true},
      {"ratware 0.2 is hard", {{"ratware_headers", {0.2f}}}, true},
      {"soft report before a hard one", {{"content_signals", {0.9f}}, {"auth_headers", {0.5f}}}, true},
      {"hard id without findings", {{"auth_headers", {}}, {"content_signals", {0.5f}}}, false},
      {"confidence zero still counts", {{"blocklist", {0.0f}}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(has_hard_finding(result_of(row.reports)), row.want);
  }
}

}  // namespace
}  // namespace bjw
