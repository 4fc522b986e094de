#pragma once
// What the desktop says of itself: its preferred colour scheme (below), and
// its own settings program, where its panel and tray are set up:
// among the installed applications (in GIO's order) whose desktop entry lists
// both categories "Settings" and "DesktopSettings" and that are shown on this
// desktop, the first made for this desktop alone (OnlyShowIn names it), else
// the first. Any thread; reads the XDG application folders anew on every call
// (through GIO's cache).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// --- colour scheme ----------------------------------------------------------
// The XDG settings portal's "color-scheme" of "org.freedesktop.appearance":
// 0 no preference, 1 prefers dark, 2 prefers light.
inline constexpr std::uint32_t kPortalPrefersDark = 1;
inline constexpr std::uint32_t kPortalPrefersLight = 2;

// Whether the desktop prefers dark: the portal's value when it states one;
// else GTK's settings (gtk-application-prefer-dark-theme, a theme name
// ending in "-dark") or a GTK_THEME of the form "name:dark".
bool desktop_prefers_dark(std::optional<std::uint32_t> portal, bool gtk_prefer_dark, std::string_view gtk_theme_name,
                          std::string_view gtk_theme_env);

// The portal's value on the session bus; nothing without a running portal
// (it is not started for this), a bus or the value. Blocks up to 1 s.
std::optional<std::uint32_t> read_portal_colour_scheme();

// Calls `on_change` with each new value the portal announces, on the main
// context of the thread that made it, for the object's life. No bus: never.
class PortalSchemeWatch {
 public:
  explicit PortalSchemeWatch(std::function<void(std::uint32_t)> on_change);
  ~PortalSchemeWatch();
  PortalSchemeWatch(const PortalSchemeWatch&) = delete;
  PortalSchemeWatch& operator=(const PortalSchemeWatch&) = delete;

 private:
  void* bus_ = nullptr;  // GDBusConnection*
  unsigned subscription_ = 0;
};

}  // namespace bjw::platform
