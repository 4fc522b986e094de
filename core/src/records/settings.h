#pragma once
// The settings records: the three small enumerations, the page's display
// preferences, whitelist entries and the settings file record `StoredConfig`
// with its sub-records. Plain values; every function here is pure and may run
// on any thread. The TOML form of the settings file is in settings_toml.h; the
// JSON forms of the enumerations, `UiPrefsDto` and `WhitelistEntryDto` are
// declared below (records/json.h).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/blocklist_source.h"
#include "records/json.h"
#include "records/uuid.h"

namespace bjw {

enum class ProtocolDto : std::uint8_t { Imap, Pop3 };
enum class WhitelistKindDto : std::uint8_t { Address, Domain };
enum class EngineMode : std::uint8_t { Auto, Embedded, Lemonade };

// The only external form of each value, by index.
inline constexpr std::array<std::string_view, 2> kProtocolNames = {"imap", "pop3"};
inline constexpr std::array<std::string_view, 2> kWhitelistKindNames = {"address", "domain"};
inline constexpr std::array<std::string_view, 3> kEngineModeNames = {"auto", "embedded", "lemonade"};

constexpr std::string_view protocol_name(ProtocolDto v) { return kProtocolNames[static_cast<std::size_t>(v)]; }
constexpr std::string_view whitelist_kind_name(WhitelistKindDto v) {
  return kWhitelistKindNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view engine_mode_name(EngineMode v) { return kEngineModeNames[static_cast<std::size_t>(v)]; }

// The page's display preferences. Readers give every missing key its default;
// `list_scale` is taken as read (any 16-bit value) and bounded only by
// `clamp_list_scale` where the preferences are stored or handed out.
struct UiPrefsDto {
  bool hide_when_list_empty = true;
  bool delete_key_enabled = true;
  std::uint16_t list_scale = 100;
  bool show_live_stats = true;
  bool operator==(const UiPrefsDto&) const = default;
};

inline constexpr std::uint16_t kListScaleMin = 80;
inline constexpr std::uint16_t kListScaleMax = 160;
// Below 80 gives 80, above 160 gives 160.
constexpr std::uint16_t clamp_list_scale(std::uint16_t v) {
  return v < kListScaleMin ? kListScaleMin : (v > kListScaleMax ? kListScaleMax : v);
}

// One whitelist entry as the page and the export see it; both keys required.
struct WhitelistEntryDto {
  std::string pattern;
  WhitelistKindDto kind = WhitelistKindDto::Address;
  bool operator==(const WhitelistEntryDto&) const = default;
};

// The `llm` table of the settings file. An empty text is a set value.
struct StoredLlmConfig {
  std::optional<std::string> selected_model_id;
  bool gpu_enabled = false;
  EngineMode engine_mode = EngineMode::Auto;
  std::optional<std::string> lemonade_url;
  std::optional<std::string> lemonade_backend;
  bool model_chosen_by_user = false;
  bool operator==(const StoredLlmConfig&) const = default;
};

// One entry of the settings file's `whitelist`.
struct StoredWhitelistEntry {
  std::string pattern;
  WhitelistKindDto kind = WhitelistKindDto::Address;
  bool operator==(const StoredWhitelistEntry&) const = default;
};

// A mail account as older versions kept it in the settings file (no password;
// the start-up migration moves it into the account file).
struct StoredAccount {
  Uuid id;
  std::string label;
  ProtocolDto protocol = ProtocolDto::Imap;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  bool enabled = true;
  std::optional<std::uint32_t> last_seen_uid;
  std::vector<std::string> pop3_seen_uidls;
  bool operator==(const StoredAccount&) const = default;
};

// The built-in block-list sources, in this order: SpamCop's IP list (enabled),
// Spamhaus DBL and SURBL multi (domain lists, disabled) and the abuse tracker
// (disabled).
std::vector<BlocklistSourceDto> default_blocklist_sources();

inline constexpr std::string_view kDefaultLanguage = "de";

// The whole settings file. A default-constructed value is the default
// configuration, the four built-in block-list sources included.
struct StoredConfig {
  std::vector<StoredAccount> accounts;  // legacy; written only when not empty
  std::uint64_t poll_interval_secs = 300;
  bool autostart = false;
  StoredLlmConfig llm;
  std::vector<StoredWhitelistEntry> whitelist;
  std::vector<BlocklistSourceDto> blocklist_sources = default_blocklist_sources();
  bool confirm_before_delete = true;
  bool autopilot_enabled = false;
  std::string language{kDefaultLanguage};
  std::optional<std::string> update_check_interval;
  bool update_auto_install = false;
  std::optional<std::string> preferred_mail_client;
  UiPrefsDto ui_prefs;
  bool operator==(const StoredConfig&) const = default;
};

inline StoredConfig default_config() { return StoredConfig{}; }

// ---- JSON forms ----

template <>
struct JsonEnum<ProtocolDto> {
  static constexpr auto& names = kProtocolNames;
};
template <>
struct JsonEnum<WhitelistKindDto> {
  static constexpr auto& names = kWhitelistKindNames;
};
template <>
struct JsonEnum<EngineMode> {
  static constexpr auto& names = kEngineModeNames;
};

template <>
struct JsonRecord<UiPrefsDto> {
  static constexpr std::string_view name = "UiPrefsDto";
  static constexpr auto fields =
      json_fields<UiPrefsDto>(json_field<&UiPrefsDto::hide_when_list_empty>("hide_when_list_empty", json_default),
                              json_field<&UiPrefsDto::delete_key_enabled>("delete_key_enabled", json_default),
                              json_field<&UiPrefsDto::list_scale>("list_scale", json_default),
                              json_field<&UiPrefsDto::show_live_stats>("show_live_stats", json_default));
};

template <>
struct JsonRecord<WhitelistEntryDto> {
  static constexpr std::string_view name = "WhitelistEntryDto";
  static constexpr auto fields = json_fields<WhitelistEntryDto>(json_field<&WhitelistEntryDto::pattern>("pattern"),
                                                                json_field<&WhitelistEntryDto::kind>("kind"));
};

}  // namespace bjw
