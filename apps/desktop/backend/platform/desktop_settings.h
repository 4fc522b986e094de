#pragma once
// The desktop's own settings program, where its panel and tray are set up:
// among the installed applications (in GIO's order) whose desktop entry lists
// both categories "Settings" and "DesktopSettings" and that are shown on this
// desktop, the first made for this desktop alone (OnlyShowIn names it), else
// the first. Any thread; reads the XDG application folders anew on every call
// (through GIO's cache).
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
  bool own = false;        // OnlyShowIn names this desktop ($XDG_CURRENT_DESKTOP)
};

// Every installed application, in GIO's order.
std::vector<DesktopEntry> installed_desktop_entries();

// The argv of the chosen entry (above); its Exec line
// split by the desktop-entry quoting rules, field codes such as %U dropped and
// "%%" made "%". Fails with the reason when there is none or its Exec line
// cannot be split.
Result<std::vector<std::string>> settings_program_argv(const std::vector<DesktopEntry>& entries);

}  // namespace bjw::platform
