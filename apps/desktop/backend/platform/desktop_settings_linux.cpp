/*
 * Finds the desktop's own settings program and its light or dark preference through GIO. Installed
 * applications are first copied into plain DesktopEntry records; settings_program_argv then
 * chooses among those records and splits the command line, without asking GIO for applications
 * itself. The portal's colour scheme comes in by a blocking query or by a signal subscription, and
 * both unpack the value with scheme_number. desktop_prefers_dark only combines values its caller
 * has already collected.
 */
#include "platform/desktop_settings.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>


namespace bjw::platform {
namespace {

// Compares whole list elements, since a substring search would find "Settings" inside
// "DesktopSettings". For "Settings;DesktopSettings;" and "DesktopSettings", the first separator is
// at 8, nine characters are removed, and the next element matches. A last element without a
// semicolon is compared too.
bool lists_category(std::string_view categories, std::string_view wanted) {
  while (!categories.empty()) {
    const std::size_t end = categories.find(';');
    if (categories.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    categories.remove_prefix(end + 1);
  }
  return false;
}

// Whole-argument field codes are dropped; "%%" is a percent sign; any other
// code inside an argument is removed with its letter.
std::string without_field_codes(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    // A lone "%" at the end of the argument has no letter after it and is kept as it is.
    if (arg[i] != '%' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    // The increment consumes the character after "%", so it is never read as the start of another
    // code: "--name=%c" becomes "--name=", and "%%U" becomes "%U".
    if (arg[++i] == '%') out += '%';
  }
  return out;
}

// Whether the OnlyShowIn list names one of the desktops in $XDG_CURRENT_DESKTOP.
bool only_for_current_desktop(GDesktopAppInfo* desktop) {
  // Returns an allocated string, or null when the entry has no such key; g_free takes either.
  gchar* only = g_desktop_app_info_get_string(desktop, "OnlyShowIn");
  const char* current = g_getenv("XDG_CURRENT_DESKTOP");
  bool named = false;
  if (only != nullptr && current != nullptr) {
    std::string_view names = current;
    while (!names.empty() && !named) {
      const std::size_t end = names.find(':');
      const std::string_view name = names.substr(0, end);
      // $XDG_CURRENT_DESKTOP is separated by colons, OnlyShowIn by semicolons. "ubuntu:GNOME"
      // against "GNOME;Unity;" fails on the first name and matches on the second. Empty names are
      // skipped so that they cannot match an empty list element.
      named = !name.empty() && lists_category(only, name);
      if (end == std::string_view::npos) break;
      names.remove_prefix(end + 1);
    }
  }
  g_free(only);
  return named;
}

// Lets a standalone "%U" vanish instead of staying behind as an empty argument. "%%" is excluded
// because it stands for a real "%".
bool is_field_code(std::string_view arg) { return arg.size() == 2 && arg[0] == '%' && arg[1] != '%'; }

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The number inside a value the portal wraps in one variant or (older
// portals' Read) two; takes the reference.
std::optional<std::uint32_t> scheme_number(GVariant* value) {
  std::optional<std::uint32_t> out;
  GVariant* v = value;
  // Unwraps until something other than a variant appears, at most three levels. The inner value
  // has its own reference, so the outer one can be released first.
  for (int depth = 0; v != nullptr && depth < 3 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // g_variant_get_uint32 requires exactly this type; a value of another type gives nothing.
  if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v != nullptr) g_variant_unref(v);
  return out;
}

}  // namespace

std::vector<DesktopEntry> installed_desktop_entries() {
  std::vector<DesktopEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    // The calls below need a GDesktopAppInfo, so other kinds of GAppInfo are left out.
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    auto* desktop = G_DESKTOP_APP_INFO(info);
    DesktopEntry e;
    // These getters may return null, which must not be assigned to a std::string; the field then
    // stays empty.
    if (const char* id = g_app_info_get_id(info)) e.id = id;
    if (const char* c = g_desktop_app_info_get_categories(desktop)) e.categories = c;
    if (const char* exec = g_app_info_get_commandline(info)) e.exec = exec;
    // With a null argument GIO decides by $XDG_CURRENT_DESKTOP, using both OnlyShowIn and
    // NotShowIn.
    e.shown = g_desktop_app_info_get_show_in(desktop, nullptr) && !g_desktop_app_info_get_is_hidden(desktop);
    e.own = only_for_current_desktop(desktop);
    entries.push_back(std::move(e));
  }
  g_list_free_full(all, g_object_unref);
  return entries;
}

Result<std::vector<std::string>> settings_program_argv(const std::vector<DesktopEntry>& entries) {
  auto fits = [](const DesktopEntry& e) {
    return e.shown && lists_category(e.categories, "Settings") && lists_category(e.categories, "DesktopSettings");
  };
  // Two passes, so that an entry made for this desktop wins even when it comes later in the list.
  // If A and B both fit and only B is `own`, B is chosen; without B's flag, A is.
  auto chosen = std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& e) { return fits(e) && e.own; });
  if (chosen == entries.end()) chosen = std::find_if(entries.begin(), entries.end(), fits);
  if (chosen == entries.end()) return fail(ErrorCode::no_settings_program);
  const DesktopEntry& e = *chosen;
  gchar** argv = nullptr;
  GError* error = nullptr;
  // Splits with shell quoting but expands nothing. It fails on an unclosed quote and on an empty
  // Exec line.
  if (!g_shell_parse_argv(e.exec.c_str(), nullptr, &argv, &error)) {
    Error unreadable(ErrorCode::exec_unreadable, {e.id});
    if (error != nullptr) unreadable = unreadable.with_cause(error->message);
    g_clear_error(&error);
    return std::unexpected(std::move(unreadable));
  }
  std::vector<std::string> out;
  // Field codes are handled after splitting, so argument boundaries are already fixed: "prog
  // --name=%c %U" gives "prog" and "--name=".
  for (gchar** a = argv; *a != nullptr; ++a)
    if (!is_field_code(*a)) out.push_back(without_field_codes(*a));
  g_strfreev(argv);
  if (out.empty()) return fail(ErrorCode::exec_no_program, {e.id});
  return out;
}

bool desktop_prefers_dark(std::optional<std::uint32_t> portal, bool gtk_prefer_dark, std::string_view gtk_theme_name,
                          std::string_view gtk_theme_env) {
  // An empty optional equals neither constant, so it falls through to GTK just like 0 or an
  // unknown number. Portal value 2 with the theme "Adwaita-dark" gives false; value 0 with that
  // theme gives true.
  if (portal == kPortalPrefersDark) return true;
  if (portal == kPortalPrefersLight) return false;
  return gtk_prefer_dark || gtk_theme_name.ends_with("-dark") || gtk_theme_env.ends_with(":dark");
}

std::optional<std::uint32_t> read_portal_colour_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  std::optional<std::uint32_t> out;
  // ReadOne since version 2 of the interface; Read before.
  for (const char* method : {"ReadOne", "Read"}) {
    // The parameters are built anew for each method because the call consumes the floating
    // variant. Any failure counts as "method not there" and leads to the next one.
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalSettings, method,
                                                  g_variant_new("(ss)", kAppearance, kColorScheme),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, nullptr);
    if (reply == nullptr) continue;
    // The child carries its own reference, which scheme_number releases; `reply` is still released
    // separately. A reply ends the loop even if it holds no usable number.
    out = scheme_number(g_variant_get_child_value(reply, 0));
    g_variant_unref(reply);
    break;
  }
  g_object_unref(bus);
  return out;
}

PortalSchemeWatch::PortalSchemeWatch(std::function<void(std::uint32_t)> on_change) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  bus_ = bus;
  // GIO already filters by sender, path and first argument (the namespace), so the handler only
  // has to check the key. The callback is copied to the heap and belongs to the subscription,
  // whose last function deletes it.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        // Checked first because reading children of a tuple with another shape is an error in
        // GLib.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* key = nullptr;
        // "&s" borrows the string from `parameters`, so it is not freed.
        g_variant_get_child(parameters, 1, "&s", &key);
        if (g_strcmp0(key, kColorScheme) != 0) return;
        if (auto value = scheme_number(g_variant_get_child_value(parameters, 2)))
          (*static_cast<std::function<void(std::uint32_t)>*>(data))(*value);
      },
      new std::function<void(std::uint32_t)>(std::move(on_change)),
      [](gpointer data) { delete static_cast<std::function<void(std::uint32_t)>*>(data); });
}

PortalSchemeWatch::~PortalSchemeWatch() {
  // Without a bus the constructor subscribed to nothing, and there is nothing to undo. Otherwise
  // the subscription ends while the connection reference is still held.
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(static_cast<GDBusConnection*>(bus_), subscription_);
  g_object_unref(bus_);
}

}  // namespace bjw::platform
