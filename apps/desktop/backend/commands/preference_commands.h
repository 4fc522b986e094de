#pragma once
// The preference commands: two flags kept in the settings file and the
// application state (file first, under the settings write lock; the state
// changes only after the write worked), the page's list preferences kept in
// the file only, and hiding the main window. Blocking; any thread.
#include "records/settings.h"
#include "handle/app_handle.h"
#include "shell/app_shell.h"

namespace bjw {

Result<void> set_autopilot_enabled(AppHandle& app, bool enabled);
Result<void> set_confirm_before_delete(AppHandle& app, bool confirm);

// Stores `prefs` with `list_scale` clamped into 80..160 and answers what was stored.
Result<UiPrefsDto> set_ui_prefs(AppHandle& app, UiPrefsDto prefs);
// The stored preferences (`list_scale` clamped), the defaults when the file
// cannot be read; the file is not rewritten.
UiPrefsDto get_ui_prefs(AppHandle& app);

// Hides the main window as closing it does; no window is no error.
Result<void> hide_main_window(AppShell& shell);

}  // namespace bjw
