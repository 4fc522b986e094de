#include "records/settings_export.h"

namespace bjw {

std::string serialize_settings_export(const SettingsExportDto& record) { return to_json(record); }

Result<SettingsExportDto> parse_settings_export(std::span<const std::uint8_t> bytes) {
  return from_json_bytes<SettingsExportDto>(bytes);
}

}  // namespace bjw
