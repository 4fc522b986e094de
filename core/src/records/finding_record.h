#pragma once
// One entry of the findings list, identified by (account_id, message_id).
#include <cstdint>
#include <optional>
#include <string>

#include "records/findings.h"
#include "records/uuid.h"

namespace bjw {

struct AiCorrection {
  std::string reason;
  float confidence = 0.0f;
  bool operator==(const AiCorrection&) const = default;
};

struct AutoLearnedDto {
  std::string reason;
  std::uint32_t confirm_count = 0;
  bool operator==(const AutoLearnedDto&) const = default;
};

struct FindingRecord {
  Uuid account_id;
  std::string account_label;
  std::string message_id;
  std::string subject;
  std::string from_address;
  std::uint64_t scanned_at_unix = 0;
  std::optional<std::int64_t> received_at_unix;  // signed: mail dated before 1970 stays readable
  ScanResult result;
  std::uint8_t risk_score = 0;
  std::string risk_band;  // "Green", "Yellow", "Orange", "Red"; kept as read
  std::optional<bool> user_override;  // true = spam, false = not spam
  bool seen = true;
  std::optional<AiCorrection> ai_correction;
  std::optional<AutoLearnedDto> auto_learned;
  bool operator==(const FindingRecord&) const = default;
};

}  // namespace bjw
