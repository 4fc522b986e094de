#pragma once
// The page's status line, findings list and language, the program's version,
// the start-up language and the desktop's settings program. Typed arguments in,
// values or the German error text out; the JSON forms are the dispatch's. Any
// thread; each takes one state lock at a time and none is held across a file,
// the tray or another program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/command_results.h"
#include "records/finding_record.h"
#include "handle/app_handle.h"
#include "shell/app_shell.h"

namespace bjw {

// Open: at least one finding, not marked clean, and either marked spam or not
// corrected by the model.
bool is_open_finding(const FindingRecord& record);

// max(secs, 60) / 60, rounded down.
std::uint64_t poll_interval_minutes(std::uint64_t poll_interval_secs);

// A snapshot of the state; the start entry is read from the shell under the
// product name. Never fails.
StatusDto get_status(AppHandle& app, AppShell& shell);

// The findings list in its own order, copied under the read lock. With `lang`
// (a page language code) every report is rendered again in that language as
// far as its stored texts allow (heuristics/report_language.h); any other code
// leaves the reports as stored. Never fails.
std::vector<FindingRecord> get_findings(const AppHandle& app, const std::optional<std::string>& lang = std::nullopt);

// The noted scan failures (AppState::scan_failures) of the accounts still
// stored, in their order.
std::vector<ScanFailureDto> list_scan_failures(const AppHandle& app);

// Exactly "de", "en", "fr", "es" or "it" (any other text is refused and
// changes nothing): stored in the settings file, then in the state, then the
// tray is relabelled. A failed store changes neither state nor tray.
Result<void> set_language(AppHandle& app, AppShell& shell, std::string_view lang);

// The program's version, "1.10.13" for this release.
std::string get_app_version();

// The settings file's language as stored; "de" when it cannot be read.
std::string get_startup_language(const AppHandle& app);

// Starts the desktop's settings program (see platform/desktop_settings.h)
// without waiting for it. Fails with "Desktop-Einstellungen konnten nicht
// geoeffnet werden: {reason}".
Result<void> open_taskbar_settings(AppShell& shell);

}  // namespace bjw
