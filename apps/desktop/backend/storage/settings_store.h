#pragma once
// The settings file `config.toml` in the configuration folder. Every change is
// one complete read, change and write of the file under the storage's
// settings lock and the file's save lock, so overlapping changes never lose
// one another. The file is replaced
// atomically (temporary file, fsync, rename). A file that cannot be parsed is
// copied aside as "config.toml.corrupt-{secs}" and reported; it is never
// replaced by defaults: every change fails until it is repaired or removed.
// Synchronous; any thread. Logs (target `account_store`) only the two lines
// about an unparsable file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "records/settings.h"
#include "text/texts.h"
#include "storage/storage_context.h"

namespace bjw {

// The defaults when the file is absent. A file that cannot be queried, read or
// is not UTF-8 fails with "Konfigurationsdatei {} konnte nicht gelesen werden: …".
// The corrupt copy is named by the wall time of `clock`.
Result<StoredConfig> load_config(const std::filesystem::path& dir, const Clock& clock);
// The whole file, under the file's save lock alone: for start-up, before
// anything else changes settings, and for tests.
Result<void> save_config(const std::filesystem::path& dir, const StoredConfig& config);

UiPrefsDto load_ui_prefs(const StorageContext& ctx);       // defaults on any error
std::string load_startup_language(const StorageContext& ctx);  // "de" on any error

// A hold of the storage's settings lock (StorageContext::settings_lock): every
// change of the file needs one (update_config and the setters below take it
// as their first argument), and its holder keeps it until the running state
// has the value written, so that two overlapping changes of one setting or
// list leave the file and the state with the same, later value. The
// outermost lock: taken while holding no other; inside it the account-edit
// lock, the file's save lock and one state field's lock at a time.
//
//   SettingsWrite write(app.storage);
//   if (auto saved = save_language(write, index); !saved) return saved;
//   app.state.language.set(index);
class SettingsWrite {
 public:
  explicit SettingsWrite(const StorageContext& ctx) : ctx_(ctx), lock_(ctx.settings_lock()) {}
  SettingsWrite(const SettingsWrite&) = delete;
  SettingsWrite& operator=(const SettingsWrite&) = delete;

  const StorageContext& storage() const { return ctx_; }
  // Lets the lock go before a long wait (a model load); no change may follow.
  void release() { lock_.unlock(); }

 private:
  const StorageContext& ctx_;
  std::unique_lock<std::mutex> lock_;
};

// One read-change-write of the file with `change` applied to the loaded record.
Result<void> update_config(const SettingsWrite& write, const std::function<void(StoredConfig&)>& change);

Result<void> save_language(const SettingsWrite& write, Lang language_index);
Result<void> save_ui_prefs(const SettingsWrite& write, const UiPrefsDto& prefs);
Result<void> save_autostart(const SettingsWrite& write, bool value);
Result<void> save_gpu_enabled(const SettingsWrite& write, bool value);
Result<void> save_poll_interval(const SettingsWrite& write, std::uint64_t secs);
Result<void> save_selected_model(const SettingsWrite& write, const std::string& model_id);
Result<void> save_model_chosen_by_user(const SettingsWrite& write, bool value);
Result<void> save_llm_settings(const SettingsWrite& write, EngineMode mode, const std::optional<std::string>& url,
                               const std::string& backend);
Result<void> save_autopilot_enabled(const SettingsWrite& write, bool value);
Result<void> save_confirm_before_delete(const SettingsWrite& write, bool value);
Result<void> save_update_auto_install(const SettingsWrite& write, bool value);
Result<void> save_update_check_interval(const SettingsWrite& write, const std::optional<std::string>& value);
Result<void> save_preferred_mail_client(const SettingsWrite& write, const std::optional<std::string>& value);
Result<void> store_whitelist_entry(const SettingsWrite& write, const std::string& pattern, WhitelistKindDto kind);
Result<void> remove_stored_whitelist_entry(const SettingsWrite& write, const std::string& pattern,
                                           WhitelistKindDto kind);
Result<void> store_blocklist_source(const SettingsWrite& write, const BlocklistSourceDto& source);
Result<void> update_stored_blocklist_source(const SettingsWrite& write, const std::string& id, const std::string& name,
                                            const BlocklistSourceKind& kind);
Result<void> remove_stored_blocklist_source(const SettingsWrite& write, const std::string& id);
Result<void> set_stored_blocklist_source_enabled(const SettingsWrite& write, const std::string& id, bool enabled);

// Trimmed of Unicode white space, A-Z lowered.
std::string whitelist_pattern_normal_form(std::string_view pattern);

}  // namespace bjw
