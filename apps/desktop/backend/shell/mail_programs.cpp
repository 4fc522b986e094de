#include "shell/mail_programs.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "runtime/module_log.h"
#include "shell/shell_log.h"

namespace bjw {
namespace {

constexpr const char* kMailtoType = "x-scheme-handler/mailto";
const std::string kMailLogTarget = shell_log_target("mail");

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectUnref>;

std::string take_gerror(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unbekannter Fehler";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::vector<AppInfo> mailto_handlers() {
  std::vector<AppInfo> apps;
  GList* all = g_app_info_get_all_for_type(kMailtoType);
  for (GList* l = all; l != nullptr; l = l->next) apps.emplace_back(G_APP_INFO(l->data));
  g_list_free(all);  // the references now belong to `apps`
  return apps;
}

AppInfo default_handler() { return AppInfo(g_app_info_get_default_for_type(kMailtoType, FALSE)); }

std::string display_name(GAppInfo* app) {
  const char* name = g_app_info_get_display_name(app);
  return name != nullptr ? name : "";
}

AppInfo handler_named(std::string_view name) {
  for (AppInfo& app : mailto_handlers())
    if (display_name(app.get()) == name) return std::move(app);
  return nullptr;
}

}  // namespace

bool is_mailto_link(std::string_view link) {
  constexpr std::string_view prefix = "mailto:";
  if (link.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = link[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::vector<MailClientDto> list_mail_programs() {
  const AppInfo fallback = default_handler();
  const std::optional<std::string> default_name =
      fallback ? std::optional(display_name(fallback.get())) : std::nullopt;
  std::vector<MailClientDto> rows;
  for (const AppInfo& app : mailto_handlers()) {
    std::string name = display_name(app.get());
    if (name.empty()) continue;
    if (std::ranges::any_of(rows, [&](const MailClientDto& r) { return r.name == name; })) continue;
    const bool is_default = default_name && *default_name == name;
    rows.push_back(MailClientDto{std::move(name), is_default});
  }
  return rows;
}

Result<void> start_mail_program(const std::optional<std::string>& name) {
  AppInfo app;
  std::string label;
  if (name) {
    label = *name;
    app = handler_named(*name);
    if (!app) return fail(ErrorCode::mail_program_no_command, {label});
  } else {
    app = default_handler();
    if (!app) return fail(ErrorCode::no_mail_program);
    label = display_name(app.get());
  }
  GError* error = nullptr;
  if (!g_app_info_launch(app.get(), nullptr, nullptr, &error))
    return std::unexpected(Error(ErrorCode::mail_program_not_started, {label}).with_cause(take_gerror(error)));
  return {};
}

Result<void> open_mailto_with_program(std::string_view name, std::string_view link) {
  const Error failed(ErrorCode::mail_program_start_failed);
  // Only mail links reach a program: any other text could name a file or a
  // command line for the system's opener.
  if (!is_mailto_link(link)) return std::unexpected(failed.with_cause(Error(ErrorCode::not_mailto)));
  const std::string uri(link);
  AppInfo app = name.empty() ? default_handler() : handler_named(name);
  if (app) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    if (g_app_info_launch_uris(app.get(), &uris, nullptr, &error)) return {};
    module_logger(kMailLogTarget)->info("Mail-Programm '{}' startet nicht, Systemprogramm fuer mailto-Links: {}",
                                        display_name(app.get()), take_gerror(error));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return std::unexpected(failed.with_cause(take_gerror(error)));
  return {};
}

}  // namespace bjw
