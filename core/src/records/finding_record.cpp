#include "records/finding_record.h"

namespace bjw {

std::optional<std::uint8_t> risk_band_of_text(std::string_view text) {
  for (std::size_t i = 0; i < kRiskBandTexts.size(); ++i)
    if (kRiskBandTexts[i] == text) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::optional<std::size_t> match_finding_record_field(std::string_view key) {
  const auto& fields = JsonRecord<FindingRecord>::fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key) return i;
  return std::nullopt;
}

}  // namespace bjw
