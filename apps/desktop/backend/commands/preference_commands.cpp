#include "commands/preference_commands.h"

#include "storage/settings_store.h"
#include "storage/state.h"

namespace bjw {
namespace {

template <class Save>
Result<void> set_flag(AppHandle& app, Guarded<bool>& flag, bool value, Save save) {
  SettingsWrite write(app.storage);
  if (auto saved = save(write, value); !saved) return saved;
  flag.set(value);
  return {};
}

}  // namespace

Result<void> set_autopilot_enabled(AppHandle& app, bool enabled) {
  return set_flag(app, app.state.autopilot_enabled, enabled, save_autopilot_enabled);
}

Result<void> set_confirm_before_delete(AppHandle& app, bool confirm) {
  return set_flag(app, app.state.confirm_before_delete, confirm, save_confirm_before_delete);
}

Result<UiPrefsDto> set_ui_prefs(AppHandle& app, UiPrefsDto prefs) {
  prefs.list_scale = clamp_list_scale(prefs.list_scale);
  SettingsWrite write(app.storage);
  if (auto saved = save_ui_prefs(write, prefs); !saved) return std::unexpected(saved.error());
  return prefs;
}

UiPrefsDto get_ui_prefs(AppHandle& app) { return load_ui_prefs(app.storage); }

Result<void> hide_main_window(AppShell& shell) { return shell.hide_main_window(); }

}  // namespace bjw
