#pragma once
// `SettingsExportDto`: the whole transferable state in one JSON document, the
// plaintext of a backup file and the content of an older plain export. Plain
// values; pure functions, any thread.
//
// It holds account passwords in clear: its text belongs only inside the
// encrypted backup container, and no read error quotes a password.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/account.h"
#include "records/blocklist_source.h"
#include "records/error.h"
#include "records/finding_record.h"
#include "records/json.h"
#include "records/learned.h"
#include "records/settings.h"

namespace bjw {

inline constexpr std::string_view kSettingsExportFormat = "BrenviaJunkwardenSettings";

// Required on reading: format, app_version, exported_at_unix,
// poll_interval_secs, autostart, confirm_before_delete and language; every
// other key may be left out and takes the default below.
struct SettingsExportDto {
  std::string format{kSettingsExportFormat};
  std::string app_version;
  std::uint64_t exported_at_unix = 0;
  std::vector<SettingsAccountDto> accounts;
  std::vector<WhitelistEntryDto> whitelist;
  std::vector<BlocklistSourceDto> blocklist_sources;  // empty when missing, not the built-in list
  std::uint64_t poll_interval_secs = 0;
  bool autostart = false;
  std::optional<std::string> selected_model_id;
  bool model_chosen_by_user = false;
  bool gpu_enabled = false;
  std::optional<std::string> ai_engine_mode;
  std::optional<std::string> lemonade_url;
  std::optional<std::string> lemonade_backend;
  bool confirm_before_delete = false;
  bool autopilot_enabled = false;
  std::string language;
  std::optional<std::string> update_check_interval;
  bool update_auto_install = false;
  std::optional<std::string> preferred_mail_client;
  UiPrefsDto ui_prefs;
  std::vector<LearnedSpamEntry> learned_spam;
  std::vector<LearnedCleanEntry> learned_clean;
  std::vector<FindingRecord> findings;
  bool operator==(const SettingsExportDto&) const = default;
};

template <>
struct JsonRecord<SettingsExportDto> {
  using S = SettingsExportDto;
  static constexpr std::string_view name = "SettingsExportDto";
  static constexpr auto fields = json_fields<S>(
      json_field<&S::format>("format"), json_field<&S::app_version>("app_version"),
      json_field<&S::exported_at_unix>("exported_at_unix"), json_field<&S::accounts>("accounts", json_default),
      json_field<&S::whitelist>("whitelist", json_default),
      json_field<&S::blocklist_sources>("blocklist_sources", json_default),
      json_field<&S::poll_interval_secs>("poll_interval_secs"), json_field<&S::autostart>("autostart"),
      json_field<&S::selected_model_id>("selected_model_id", json_default),
      json_field<&S::model_chosen_by_user>("model_chosen_by_user", json_default),
      json_field<&S::gpu_enabled>("gpu_enabled", json_default),
      json_field<&S::ai_engine_mode>("ai_engine_mode", json_default),
      json_field<&S::lemonade_url>("lemonade_url", json_default),
      json_field<&S::lemonade_backend>("lemonade_backend", json_default),
      json_field<&S::confirm_before_delete>("confirm_before_delete"),
      json_field<&S::autopilot_enabled>("autopilot_enabled", json_default), json_field<&S::language>("language"),
      json_field<&S::update_check_interval>("update_check_interval", json_default),
      json_field<&S::update_auto_install>("update_auto_install", json_default),
      json_field<&S::preferred_mail_client>("preferred_mail_client", json_default),
      json_field<&S::ui_prefs>("ui_prefs", json_default), json_field<&S::learned_spam>("learned_spam", json_default),
      json_field<&S::learned_clean>("learned_clean", json_default), json_field<&S::findings>("findings", json_default));
};

// Compact JSON, all 24 keys in field order, null for every unset option. The
// buffers it outgrows on the way are overwritten with zeros.
std::string serialize_settings_export(const SettingsExportDto& record);

// One strict JSON text (object or array form); fails as a whole on the first
// fault. The error's detail is the reader's and never shows a password.
Result<SettingsExportDto> parse_settings_export(std::span<const std::uint8_t> bytes);

}  // namespace bjw
