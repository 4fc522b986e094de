#include "heuristics/risk_score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "heuristics/check_ids.h"

namespace bjw {
namespace {

constexpr std::array<std::string_view, 7> kSoftChecks = {
    check_id::kLocalLlm,          check_id::kSenderTrust,       check_id::kLearnedClean,
    check_id::kContentSignals,    check_id::kReplyToMismatch,   check_id::kBodyBrandMismatch,
    check_id::kCodeIdentityMismatch,
};

}  // namespace

std::uint8_t compute_risk_score(const ScanResult& result) {
  if (result.findings.empty()) return 0;
  float p = 1.0f;
  for (const ScanFinding& f : result.findings) {
    // NaN is neither below 0 nor above 1; it counts as 0 like a missing chance.
    const float c = std::isnan(f.confidence) ? 0.0f : std::clamp(f.confidence, 0.0f, 1.0f);
    p *= 1.0f - c;
  }
  const float q = std::clamp(1.0f - p, 0.0f, 1.0f);
  const float rounded = std::clamp(std::roundf(q * 100.0f), 0.0f, 255.0f);
  return static_cast<std::uint8_t>(rounded);
}

std::uint8_t risk_band_of_score(std::uint8_t score) {
  if (score < 25) return kBandGreen;
  if (score < 50) return kBandYellow;
  if (score < 75) return kBandOrange;
  return kBandRed;
}

std::uint8_t compute_risk_band(const ScanResult& result) { return risk_band_of_score(compute_risk_score(result)); }

bool has_hard_finding(const ScanResult& result) {
  for (const CheckReport& report : result.checks) {
    if (report.findings.empty()) continue;
    if (std::ranges::find(kSoftChecks, report.id) != kSoftChecks.end()) continue;
    if (report.id == check_id::kLinkMismatch) {
      if (std::ranges::any_of(report.findings, [](const ScanFinding& f) { return !(f.confidence < 0.5f); })) return true;
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace bjw
