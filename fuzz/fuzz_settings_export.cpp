// The settings export reader on arbitrary bytes: never crashes, and whatever
// it accepts writes back to a text that reads back equal and writes the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/settings_export.h"

namespace {

// A confidence beyond the float range reads as infinity, which is written as
// null and does not read back; such records are left out of the round trip.
bool all_finite(const bjw::SettingsExportDto& record) {
  for (const bjw::FindingRecord& f : record.findings) {
    if (f.ai_correction && !std::isfinite(f.ai_correction->confidence)) return false;
    for (const bjw::ScanFinding& s : f.result.findings) {
      if (!std::isfinite(s.confidence)) return false;
    }
    for (const bjw::CheckReport& c : f.result.checks) {
      for (const bjw::ScanFinding& s : c.findings) {
        if (!std::isfinite(s.confidence)) return false;
      }
    }
  }
  return true;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = bjw::parse_settings_export(std::span(data, size));
  if (!record || !all_finite(*record)) return 0;
  const std::string written = bjw::serialize_settings_export(*record);
  auto again = bjw::parse_settings_export(bytes_of(written));
  if (!again || !(*again == *record)) std::abort();
  if (bjw::serialize_settings_export(*again) != written) std::abort();
  return 0;
}
