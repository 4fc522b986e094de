#pragma once
// The desktop's own settings program, the nearest Linux has to a taskbar
// settings page: the first installed application (in GIO's order) whose
// desktop entry lists both categories "Settings" and "DesktopSettings" and
// that is shown on this desktop. Any thread; reads the XDG application folders
// anew on every call (through GIO's cache).
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace bjw::platform {

// What a desktop entry says about itself, as far as the choice needs it.
struct DesktopEntry {
  std::string id;          // "org.gnome.Settings.desktop"
  std::string categories;  // "Settings;DesktopSettings;GTK;"
  std::string exec;        // the Exec line, field codes included
  bool shown = true;       // not hidden on this desktop
};

// Every installed application, in GIO's order.
std::vector<DesktopEntry> installed_desktop_entries();

// The argv of the first shown entry listing both categories; its Exec line
// split by the desktop-entry quoting rules, field codes such as %U dropped and
// "%%" made "%". Fails with the reason when there is none or its Exec line
// cannot be split.
Result<std::vector<std::string>> settings_program_argv(const std::vector<DesktopEntry>& entries);

}  // namespace bjw::platform
