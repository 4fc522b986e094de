/*
 * Reads, changes and rewrites the settings file, and prepares the folder it lies in. Each setter
 * wraps its edit in a small lambda and passes it through change_config to update_config, which
 * loads the current file, applies the edit and saves the whole record. A setter therefore carries
 * over the other settings as they are on disk at that moment. The two start-up loaders use the
 * same load_config but fall back to defaults where the setters fail.
 */
#include "storage/settings_store.h"

#include <algorithm>
#include <mutex>

#include "runtime/module_log.h"
#include "platform/file_ops.h"
#include "platform/instance_lock.h"
#include "records/settings_toml.h"
#include "storage/startup.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr const char* kConfigName = "config.toml";

std::filesystem::path config_path(const std::filesystem::path& dir) { return dir / kConfigName; }

// The caller must hold the save lock of the file. The record is serialised completely before the
// disk is touched, so a value that cannot be written as TOML leaves the old file as it was.
Result<void> save_config_locked(const std::filesystem::path& dir, const StoredConfig& config) {
  auto text = stored_config_to_toml(config);
  if (!text)
    return std::unexpected(Error(ErrorCode::config_not_serialized).with_cause(text.error()));
  auto path = config_path(dir);
  if (auto r = platform::replace_file_atomically(path, temp_path_for(path), *text); !r)
    return std::unexpected(Error(ErrorCode::config_not_written, {path.string()}).with_cause(r.error().error));
  return {};
}

// The setters' lambdas capture their arguments by reference. That holds because update_config runs
// the change before it returns and does not keep it.
template <class F>
Result<void> change_config(const SettingsWrite& write, F&& change) {
  return update_config(write, std::function<void(StoredConfig&)>(std::forward<F>(change)));
}

}  // namespace

// Resolves the folder, creates it and takes the instance lock, in this order, since the lock file
// lies inside the folder. It is called again for each load and change, so all steps have to be
// repeatable.
Result<std::filesystem::path> ensure_config_dir(const StorageContext& ctx) {
  auto dir = ctx.resolve_config_dir();
  if (!dir)
    return std::unexpected(
        Error(ErrorCode::config_dir_unknown).with_cause(dir.error()));
  if (auto r = platform::create_private_dirs(*dir); !r)
    return std::unexpected(Error(ErrorCode::config_dir_not_made, {dir->string()}).with_cause(r.error()));
  // Held from here to the end of the process: no second running instance
  // saves into the same folder. Whoever takes it first is alone there, so
  // temporary files left from a crash can go. Other threads wait until that
  // clean-up is over, or it could delete the temporary file of their save.
  static std::mutex first_take;
  std::lock_guard guard(first_take);
  auto taken = platform::hold_instance_lock(*dir / platform::instance_lock_name);
  if (!taken)
    return std::unexpected(
        Error(ErrorCode::config_dir_in_use, {dir->string()}).with_cause(taken.error()));
  // The value is true only for the call that newly took the lock. Later calls skip the clean-up,
  // because by then a temporary file may belong to a running save.
  if (*taken) platform::remove_leftover_temp_files(*dir);
  return *dir;
}

Result<StoredConfig> load_config(const std::filesystem::path& dir, const Clock& clock) {
  auto path = config_path(dir);
  auto unreadable = [&](const Error& cause) {
    return std::unexpected(
        Error(ErrorCode::config_unreadable, {path.string()}).with_cause(cause));
  };
  // Only an absent file gives the defaults: a file that cannot be queried
  // must not be replaced by defaults at the next change.
  auto presence = platform::query_presence(path);
  if (!presence) return unreadable(presence.error());
  // The defaults are only returned, not written; the file first appears with the next save.
  if (*presence == platform::Presence::Absent) return default_config();
  auto text = platform::read_whole_file(path);
  if (!text) return unreadable(text.error());
  // uncoded: the TOML reader's own words for text that is not UTF-8
  if (!is_valid_utf8(*text)) return unreadable(Error("stream did not contain valid UTF-8"));
  auto parsed = parse_stored_config(*text);
  // A parsed record ends the function here; the rest deals only with a file that is readable but
  // not valid.
  if (parsed) return parsed;
  auto log = module_logger("account_store");
  std::optional<std::filesystem::path> copy;
  // With a wall time of 1700000000 seconds the copy is named "config.toml.corrupt-1700000000".
  // Before 1970 there is no number for the name, so no copy is made and the second log line is
  // used.
  if (auto secs = unix_secs(clock)) {
    auto base = dir / ("config.toml.corrupt-" + std::to_string(*secs));
    // Writes the text already read as a copy and leaves the original in place, so later loads keep
    // failing instead of finding no file and starting from defaults.
    if (auto written = platform::write_copy_to_free_name(base, *text)) copy = *written;
  }
  if (copy)
    log->error("Konfigurationsdatei {} ist ungueltig, Originalinhalt gesichert unter {}: {}", path.string(),
               copy->string(), parsed.error().message);
  else
    log->error("Konfigurationsdatei {} ist ungueltig UND konnte nicht gesichert werden: {}", path.string(),
               parsed.error().message);
  return std::unexpected(Error(ErrorCode::config_invalid, {path.string()}).with_cause(parsed.error()));
}

Result<void> save_config(const std::filesystem::path& dir, const StoredConfig& config) {
  std::lock_guard lock(save_lock_for(config_path(dir)));
  return save_config_locked(dir, config);
}

// Needs the settings lock, which `write` stands for, and takes the file's save lock inside it. The
// load must happen under the save lock: a record read earlier could undo a change saved in
// between.
Result<void> update_config(const SettingsWrite& write, const std::function<void(StoredConfig&)>& change) {
  const StorageContext& ctx = write.storage();
  auto dir = ensure_config_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(save_lock_for(config_path(*dir)));
  auto config = load_config(*dir, ctx.clock());
  // A file that cannot be loaded ends the change before `change` runs, so defaults never replace
  // it.
  if (!config) return std::unexpected(config.error());
  change(*config);
  // The folder is checked and, if needed, created again directly before the write. An error here
  // leaves the settings file unwritten.
  auto again = ensure_config_dir(ctx);
  if (!again) return std::unexpected(again.error());
  return save_config_locked(*again, *config);
}

UiPrefsDto load_ui_prefs(const StorageContext& ctx) {
  auto dir = ensure_config_dir(ctx);
  if (!dir) return UiPrefsDto{};
  auto config = load_config(*dir, ctx.clock());
  if (!config) return UiPrefsDto{};
  UiPrefsDto prefs = config->ui_prefs;
  // Clamped on loading too, since the file may hold a scale that did not pass through
  // save_ui_prefs.
  prefs.list_scale = clamp_list_scale(prefs.list_scale);
  return prefs;
}

std::string load_startup_language(const StorageContext& ctx) {
  auto dir = ensure_config_dir(ctx);
  if (!dir) return std::string(kDefaultLanguage);
  auto config = load_config(*dir, ctx.clock());
  if (!config) return std::string(kDefaultLanguage);
  return config->language;
}

// For example " Shop.Example " becomes "shop.example". Letters outside A-Z keep their case, so
// "ÄB" becomes "Äb".
std::string whitelist_pattern_normal_form(std::string_view pattern) { return ascii_lower(trim(pattern)); }

Result<void> save_language(const SettingsWrite& write, Lang language_index) {
  std::string code(language_code(language_index));
  return change_config(write, [&](StoredConfig& c) { c.language = code; });
}

Result<void> save_ui_prefs(const SettingsWrite& write, const UiPrefsDto& prefs) {
  return change_config(write, [&](StoredConfig& c) {
    c.ui_prefs = prefs;
    // Clamps the stored copy only; the caller's `prefs` keeps its value, so the two can differ
    // after the save.
    c.ui_prefs.list_scale = clamp_list_scale(prefs.list_scale);
  });
}

Result<void> save_autostart(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.autostart = value; });
}
Result<void> save_gpu_enabled(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.llm.gpu_enabled = value; });
}
Result<void> save_poll_interval(const SettingsWrite& write, std::uint64_t secs) {
  return change_config(write, [&](StoredConfig& c) { c.poll_interval_secs = secs; });
}
Result<void> save_selected_model(const SettingsWrite& write, const std::string& model_id) {
  return change_config(write, [&](StoredConfig& c) { c.llm.selected_model_id = model_id; });
}
Result<void> save_model_chosen_by_user(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.llm.model_chosen_by_user = value; });
}
Result<void> save_llm_settings(const SettingsWrite& write, EngineMode mode, const std::optional<std::string>& url,
                               const std::string& backend) {
  return change_config(write, [&](StoredConfig& c) {
    c.llm.engine_mode = mode;
    // Cleared first, so a missing URL and one of blanks only both end as no URL. Otherwise the
    // trimmed text is stored.
    c.llm.lemonade_url.reset();
    if (url) {
      auto trimmed = trim(*url);
      if (!trimmed.empty()) c.llm.lemonade_url = std::string(trimmed);
    }
    c.llm.lemonade_backend = backend;
  });
}
Result<void> save_autopilot_enabled(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.autopilot_enabled = value; });
}
Result<void> save_confirm_before_delete(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.confirm_before_delete = value; });
}
Result<void> save_update_auto_install(const SettingsWrite& write, bool value) {
  return change_config(write, [&](StoredConfig& c) { c.update_auto_install = value; });
}
Result<void> save_update_check_interval(const SettingsWrite& write, const std::optional<std::string>& value) {
  return change_config(write, [&](StoredConfig& c) { c.update_check_interval = value; });
}
Result<void> save_preferred_mail_client(const SettingsWrite& write, const std::optional<std::string>& value) {
  return change_config(write, [&](StoredConfig& c) { c.preferred_mail_client = value; });
}

// The pattern is normalised before the comparison, so adding "Shop.Example" after "shop.example"
// with the same kind adds nothing. The file is still rewritten and the call succeeds.
Result<void> store_whitelist_entry(const SettingsWrite& write, const std::string& pattern, WhitelistKindDto kind) {
  StoredWhitelistEntry entry{whitelist_pattern_normal_form(pattern), kind};
  return change_config(write, [&](StoredConfig& c) {
    if (std::find(c.whitelist.begin(), c.whitelist.end(), entry) == c.whitelist.end()) c.whitelist.push_back(entry);
  });
}
Result<void> remove_stored_whitelist_entry(const SettingsWrite& write, const std::string& pattern,
                                           WhitelistKindDto kind) {
  // Uses the same normal form as storing, so the pattern can be given in another case or with
  // blanks around it. Removing an entry that is not there is no error.
  StoredWhitelistEntry entry{whitelist_pattern_normal_form(pattern), kind};
  return change_config(write, [&](StoredConfig& c) { std::erase(c.whitelist, entry); });
}

Result<void> store_blocklist_source(const SettingsWrite& write, const BlocklistSourceDto& source) {
  return change_config(write, [&](StoredConfig& c) {
    // Keeps the ids unique by removing the old source before adding the new one. The replaced
    // source moves to the end: with a, b, c stored, saving b again gives a, c, b.
    std::erase_if(c.blocklist_sources, [&](const BlocklistSourceDto& s) { return s.id == source.id; });
    c.blocklist_sources.push_back(source);
  });
}
Result<void> update_stored_blocklist_source(const SettingsWrite& write, const std::string& id,
                                            const std::string& name, const BlocklistSourceKind& kind) {
  return change_config(write, [&](StoredConfig& c) {
    auto it = std::find_if(c.blocklist_sources.begin(), c.blocklist_sources.end(),
                           [&](const BlocklistSourceDto& s) { return s.id == id; });
    // Changes the source in place, so its position and its enabled flag stay. An unknown id
    // changes nothing and still returns success.
    if (it != c.blocklist_sources.end()) {
      it->name = name;
      it->kind = kind;
    }
  });
}
Result<void> remove_stored_blocklist_source(const SettingsWrite& write, const std::string& id) {
  return change_config(write, [&](StoredConfig& c) {
    std::erase_if(c.blocklist_sources, [&](const BlocklistSourceDto& s) { return s.id == id; });
  });
}
Result<void> set_stored_blocklist_source_enabled(const SettingsWrite& write, const std::string& id, bool enabled) {
  return change_config(write, [&](StoredConfig& c) {
    auto it = std::find_if(c.blocklist_sources.begin(), c.blocklist_sources.end(),
                           [&](const BlocklistSourceDto& s) { return s.id == id; });
    // As with the update above, an id that is not stored is passed over without an error.
    if (it != c.blocklist_sources.end()) it->enabled = enabled;
  });
}

}  // namespace bjw
