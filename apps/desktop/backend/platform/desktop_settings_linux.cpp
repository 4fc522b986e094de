#include "platform/desktop_settings.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>


namespace bjw::platform {
namespace {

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
    if (arg[i] != '%' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    if (arg[++i] == '%') out += '%';
  }
  return out;
}

// Whether the OnlyShowIn list names one of the desktops in $XDG_CURRENT_DESKTOP.
bool only_for_current_desktop(GDesktopAppInfo* desktop) {
  gchar* only = g_desktop_app_info_get_string(desktop, "OnlyShowIn");
  const char* current = g_getenv("XDG_CURRENT_DESKTOP");
  bool named = false;
  if (only != nullptr && current != nullptr) {
    std::string_view names = current;
    while (!names.empty() && !named) {
      const std::size_t end = names.find(':');
      const std::string_view name = names.substr(0, end);
      named = !name.empty() && lists_category(only, name);
      if (end == std::string_view::npos) break;
      names.remove_prefix(end + 1);
    }
  }
  g_free(only);
  return named;
}

bool is_field_code(std::string_view arg) { return arg.size() == 2 && arg[0] == '%' && arg[1] != '%'; }

}  // namespace

std::vector<DesktopEntry> installed_desktop_entries() {
  std::vector<DesktopEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    auto* desktop = G_DESKTOP_APP_INFO(info);
    DesktopEntry e;
    if (const char* id = g_app_info_get_id(info)) e.id = id;
    if (const char* c = g_desktop_app_info_get_categories(desktop)) e.categories = c;
    if (const char* exec = g_app_info_get_commandline(info)) e.exec = exec;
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
  auto chosen = std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& e) { return fits(e) && e.own; });
  if (chosen == entries.end()) chosen = std::find_if(entries.begin(), entries.end(), fits);
  if (chosen == entries.end()) return fail("kein Einstellungsprogramm der Arbeitsumgebung installiert");
  const DesktopEntry& e = *chosen;
  gchar** argv = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(e.exec.c_str(), nullptr, &argv, &error)) {
    std::string reason = "Exec-Zeile von " + e.id + " ist nicht lesbar";
    if (error != nullptr) reason += std::string(": ") + error->message;
    g_clear_error(&error);
    return fail(std::move(reason));
  }
  std::vector<std::string> out;
  for (gchar** a = argv; *a != nullptr; ++a)
    if (!is_field_code(*a)) out.push_back(without_field_codes(*a));
  g_strfreev(argv);
  if (out.empty()) return fail("Exec-Zeile von " + e.id + " nennt kein Programm");
  return out;
}

}  // namespace bjw::platform
