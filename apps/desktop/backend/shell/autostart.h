#pragma once
// Start at log-in through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/com.quenmoor.brenviajunkwarden.desktop (read and
// written with GLib's key-file parser). The entry's Exec value stands for the
// command text of the log-in start; Hidden=true or
// X-GNOME-Autostart-enabled=false is the desktop's own switch that turned it off.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/command_results.h"
#include "records/error.h"

namespace bjw {

// The entry's path; fails when neither XDG_CONFIG_HOME nor a home folder is known.
Result<std::filesystem::path> autostart_entry_path();

// The running program file (/proc/self/exe).
Result<std::filesystem::path> running_program_path();

// `path` as one Exec argument: in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash and '%' doubled.
std::string quote_exec_argument(const std::filesystem::path& path);
// The program of an Exec value: its first argument by Desktop Entry quoting;
// nothing when the value has none or cannot be split.
std::optional<std::string> exec_program(std::string_view exec);

// The Exec value, or nothing (no file, unreadable, no Exec). Never fails.
std::optional<std::string> read_run_entry(std::string_view name);
// missing without an Exec value; disabled_in_windows when the desktop's
// switch is off; else active. Never fails.
AutostartState read_autostart_state(std::string_view name);
// Nothing is written when Exec names an existing file. Otherwise Exec is set
// to the quoted `program` (the entry is made with Type and Name when
// missing; its other keys stay). True when it repaired. Errors:
// "Run-Schluessel konnte nicht geoeffnet werden" (folder or file unusable),
// "Autostart-Eintrag konnte nicht geschrieben werden", each with the cause.
Result<bool> ensure_autostart_entry(std::string_view name, const std::filesystem::path& program);
// A fresh entry with Type, Name and Exec (`program` quoted).
Result<void> enable_autostart_entry(std::string_view name, const std::filesystem::path& program);
// Deletes the entry; no entry is no error.
Result<void> disable_autostart_entry();

}  // namespace bjw
