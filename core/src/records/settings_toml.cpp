#include "records/settings_toml.h"

#include "records/toml_reader.h"
#include "records/toml_writer.h"

namespace bjw {

// Value readers of the settings records; the record readers of toml_reader.h
// find them by argument-dependent lookup.
static TomlStatus read_toml(const toml::node& node, ProtocolDto& out) {
  return read_toml_enum(node, kProtocolNames, out);
}
static TomlStatus read_toml(const toml::node& node, WhitelistKindDto& out) {
  return read_toml_enum(node, kWhitelistKindNames, out);
}
static TomlStatus read_toml(const toml::node& node, EngineMode& out) {
  return read_toml_enum(node, kEngineModeNames, out);
}

static TomlStatus read_toml(const toml::node& node, UiPrefsDto& out) {
  static constexpr std::array<TomlField<UiPrefsDto>, 4> kFields = {{
      {"hide_when_list_empty", TomlNeed::Optional, read_member<&UiPrefsDto::hide_when_list_empty>},
      {"delete_key_enabled", TomlNeed::Optional, read_member<&UiPrefsDto::delete_key_enabled>},
      {"list_scale", TomlNeed::Optional, read_member<&UiPrefsDto::list_scale>},
      {"show_live_stats", TomlNeed::Optional, read_member<&UiPrefsDto::show_live_stats>},
  }};
  return read_toml_record(node, "UiPrefsDto", kFields, out);
}

static TomlStatus read_toml(const toml::node& node, StoredLlmConfig& out) {
  static constexpr std::array<TomlField<StoredLlmConfig>, 6> kFields = {{
      {"selected_model_id", TomlNeed::RequiredInArray, read_member<&StoredLlmConfig::selected_model_id>},
      {"gpu_enabled", TomlNeed::Optional, read_member<&StoredLlmConfig::gpu_enabled>},
      {"engine_mode", TomlNeed::Optional, read_member<&StoredLlmConfig::engine_mode>},
      {"lemonade_url", TomlNeed::Optional, read_member<&StoredLlmConfig::lemonade_url>},
      {"lemonade_backend", TomlNeed::Optional, read_member<&StoredLlmConfig::lemonade_backend>},
      {"model_chosen_by_user", TomlNeed::Optional, read_member<&StoredLlmConfig::model_chosen_by_user>},
  }};
  return read_toml_record(node, "StoredLlmConfig", kFields, out);
}

static TomlStatus read_toml(const toml::node& node, StoredWhitelistEntry& out) {
  static constexpr std::array<TomlField<StoredWhitelistEntry>, 2> kFields = {{
      {"pattern", TomlNeed::Required, read_member<&StoredWhitelistEntry::pattern>},
      {"kind", TomlNeed::Required, read_member<&StoredWhitelistEntry::kind>},
  }};
  return read_toml_record(node, "StoredWhitelistEntry", kFields, out);
}

static TomlStatus read_toml(const toml::node& node, StoredAccount& out) {
  static constexpr std::array<TomlField<StoredAccount>, 9> kFields = {{
      {"id", TomlNeed::Required, read_member<&StoredAccount::id>},
      {"label", TomlNeed::Required, read_member<&StoredAccount::label>},
      {"protocol", TomlNeed::Required, read_member<&StoredAccount::protocol>},
      {"host", TomlNeed::Required, read_member<&StoredAccount::host>},
      {"port", TomlNeed::Required, read_member<&StoredAccount::port>},
      {"username", TomlNeed::Required, read_member<&StoredAccount::username>},
      {"enabled", TomlNeed::Optional, read_member<&StoredAccount::enabled>},
      {"last_seen_uid", TomlNeed::Optional, read_member<&StoredAccount::last_seen_uid>},
      {"pop3_seen_uidls", TomlNeed::Optional, read_member<&StoredAccount::pop3_seen_uidls>},
  }};
  return read_toml_record(node, "StoredAccount", kFields, out);
}

// A block-list source: a table only. `id`, `name` and `enabled` are read
// first; `kind` (and `zone` for the two list kinds) only after them, so a
// source lacking both `id` and `kind` is reported for `id`. Unlike JSON, a
// numeric kind is a type error here.
static TomlStatus read_toml(const toml::node& node, BlocklistSourceDto& out) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return std::unexpected(toml_invalid_type(node, "struct BlocklistSourceDto"));
  bool has_id = false, has_name = false, has_enabled = false;
  const toml::node* kind = nullptr;
  const toml::node* zone = nullptr;
  for (const auto& [key, value] : toml_entries_in_order(*table)) {
    TomlStatus s;
    if (key == "id") {
      has_id = true;
      s = read_toml(*value, out.id);
    } else if (key == "name") {
      has_name = true;
      s = read_toml(*value, out.name);
    } else if (key == "enabled") {
      has_enabled = true;
      s = read_toml(*value, out.enabled);
    } else if (key == "kind") {
      kind = value;
    } else if (key == "zone") {
      zone = value;
    }
    if (!s) return under_key(std::move(s), key);
  }
  if (!has_id) return std::unexpected(toml_missing_field(node, "id"));
  if (!has_name) return std::unexpected(toml_missing_field(node, "name"));
  if (!has_enabled) return std::unexpected(toml_missing_field(node, "enabled"));
  if (kind == nullptr) return std::unexpected(toml_missing_field(node, "kind"));
  const auto* tag = kind->as_string();
  if (tag == nullptr) return under_key(std::unexpected(toml_invalid_type(*kind, "variant identifier")), "kind");
  std::size_t index = 0;
  if (auto s = read_toml_enum(*kind, kBlocklistKindTags.data(), kBlocklistKindTags.size(), index); !s)
    return under_key(std::move(s), "kind");
  out.kind.tag = static_cast<BlocklistSourceKind::Tag>(index);
  out.kind.zone.clear();
  if (out.kind.tag == BlocklistSourceKind::Tag::AbuseCh) return {};
  if (zone == nullptr) return std::unexpected(toml_missing_field(node, "zone"));
  return under_key(read_toml(*zone, out.kind.zone), "zone");
}

namespace {

TomlStatus read_stored_config(const toml::node& node, StoredConfig& out) {
  static constexpr std::array<TomlField<StoredConfig>, 13> kFields = {{
      {"accounts", TomlNeed::Optional, read_member<&StoredConfig::accounts>},
      {"poll_interval_secs", TomlNeed::Optional, read_member<&StoredConfig::poll_interval_secs>},
      {"autostart", TomlNeed::Optional, read_member<&StoredConfig::autostart>},
      {"llm", TomlNeed::Optional, read_member<&StoredConfig::llm>},
      {"whitelist", TomlNeed::Optional, read_member<&StoredConfig::whitelist>},
      {"blocklist_sources", TomlNeed::Optional, read_member<&StoredConfig::blocklist_sources>},
      {"confirm_before_delete", TomlNeed::Optional, read_member<&StoredConfig::confirm_before_delete>},
      {"autopilot_enabled", TomlNeed::Optional, read_member<&StoredConfig::autopilot_enabled>},
      {"language", TomlNeed::Optional, read_member<&StoredConfig::language>},
      {"update_check_interval", TomlNeed::Optional, read_member<&StoredConfig::update_check_interval>},
      {"update_auto_install", TomlNeed::Optional, read_member<&StoredConfig::update_auto_install>},
      {"preferred_mail_client", TomlNeed::Optional, read_member<&StoredConfig::preferred_mail_client>},
      {"ui_prefs", TomlNeed::Optional, read_member<&StoredConfig::ui_prefs>},
  }};
  return read_toml_record(node, "StoredConfig", kFields, out);
}

void write_stored_account_toml(TomlWriter& w, const StoredAccount& a) {
  w.string("id", a.id.to_string());
  w.string("label", a.label);
  w.string("protocol", protocol_name(a.protocol));
  w.string("host", a.host);
  w.integer("port", a.port);
  w.string("username", a.username);
  w.boolean("enabled", a.enabled);
  if (a.last_seen_uid) w.integer("last_seen_uid", *a.last_seen_uid);
  w.strings("pop3_seen_uidls", a.pop3_seen_uidls);
}

void write_stored_llm_config_toml(TomlWriter& w, const StoredLlmConfig& llm) {
  if (llm.selected_model_id) w.string("selected_model_id", *llm.selected_model_id);
  w.boolean("gpu_enabled", llm.gpu_enabled);
  w.string("engine_mode", engine_mode_name(llm.engine_mode));
  if (llm.lemonade_url) w.string("lemonade_url", *llm.lemonade_url);
  if (llm.lemonade_backend) w.string("lemonade_backend", *llm.lemonade_backend);
  w.boolean("model_chosen_by_user", llm.model_chosen_by_user);
}

void write_blocklist_source_toml(TomlWriter& w, const BlocklistSourceDto& s) {
  w.string("id", s.id);
  w.string("name", s.name);
  w.string("kind", blocklist_kind_tag(s.kind.tag));
  if (s.kind.tag != BlocklistSourceKind::Tag::AbuseCh) w.string("zone", s.kind.zone);
  w.boolean("enabled", s.enabled);
}

}  // namespace

Result<StoredConfig> parse_stored_config(std::string_view text) {
  auto document = parse_toml_document(text);
  if (!document) return std::unexpected(document.error());
  StoredConfig config;
  if (auto s = read_stored_config(*document, config); !s) return fail(format_toml_error(text, s.error()));
  return config;
}

Result<std::string> stored_config_to_toml(const StoredConfig& c) {
  TomlWriter w;
  w.integer("poll_interval_secs", c.poll_interval_secs);
  w.boolean("autostart", c.autostart);
  if (c.whitelist.empty()) w.empty_array("whitelist");
  if (c.blocklist_sources.empty()) w.empty_array("blocklist_sources");
  w.boolean("confirm_before_delete", c.confirm_before_delete);
  w.boolean("autopilot_enabled", c.autopilot_enabled);
  w.string("language", c.language);
  if (c.update_check_interval) w.string("update_check_interval", *c.update_check_interval);
  w.boolean("update_auto_install", c.update_auto_install);
  if (c.preferred_mail_client) w.string("preferred_mail_client", *c.preferred_mail_client);
  for (const StoredAccount& account : c.accounts) {
    w.array_table("accounts");
    write_stored_account_toml(w, account);
  }
  w.table("llm");
  write_stored_llm_config_toml(w, c.llm);
  for (const StoredWhitelistEntry& entry : c.whitelist) {
    w.array_table("whitelist");
    w.string("pattern", entry.pattern);
    w.string("kind", whitelist_kind_name(entry.kind));
  }
  for (const BlocklistSourceDto& source : c.blocklist_sources) {
    w.array_table("blocklist_sources");
    write_blocklist_source_toml(w, source);
  }
  w.table("ui_prefs");
  w.boolean("hide_when_list_empty", c.ui_prefs.hide_when_list_empty);
  w.boolean("delete_key_enabled", c.ui_prefs.delete_key_enabled);
  w.integer("list_scale", c.ui_prefs.list_scale);
  w.boolean("show_live_stats", c.ui_prefs.show_live_stats);
  return std::move(w).finish();
}

}  // namespace bjw
