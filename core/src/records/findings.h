#pragma once
// One finding, the report of one check, and the result of scanning one message.
#include <cstdint>
#include <string>
#include <vector>

#include "records/threat_category.h"

namespace bjw {

enum class FindingStage : std::uint8_t { Heuristic, LocalLlm };

struct ScanFinding {
  ThreatCategory category = ThreatCategory::CryptoScam;
  float confidence = 0.0f;
  std::string reason;
  FindingStage stage = FindingStage::Heuristic;
  bool operator==(const ScanFinding&) const = default;
};

struct CheckReport {
  std::string id;
  std::string label;
  bool ran = false;
  std::string detail;
  std::vector<ScanFinding> findings;
  bool operator==(const CheckReport&) const = default;
};

// `findings` is the concatenation, in report order, of copies of every report's
// findings; the report operations of the check frame keep it so.
struct ScanResult {
  std::string message_id;
  std::vector<ScanFinding> findings;
  std::vector<CheckReport> checks;
  bool operator==(const ScanResult&) const = default;
};

}  // namespace bjw
