#include "records/settings_export.h"

namespace bjw {

std::string serialize_settings_export(const SettingsExportDto& record) {
  // The text holds every account password: no buffer left behind unwiped.
  JsonWriter w(JsonWriter::Growth::WipeOldBuffers);
  JsonValue<SettingsExportDto>::write(w, record);
  return w.take();
}

Result<SettingsExportDto> parse_settings_export(std::span<const std::uint8_t> bytes) {
  return from_json_bytes<SettingsExportDto>(bytes);
}

}  // namespace bjw
