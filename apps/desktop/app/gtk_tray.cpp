// The tray: the indicator with its menu, counts and images, and whether a
// tray host is there at all.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "gtk_shell.h"
#include "gtk_shell_private.h"
#include "shell/shell_log.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "storage/state.h"

namespace bjw::app {
namespace {
// The line above the menu's items while accounts' last checks failed; opens the window.
constexpr std::string_view kFailedChecksItem = "failed-checks";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// What the session bus last told of the tray host: the watcher's name owner
// comes and goes (g_bus_watch_name), and while it is there its answer to
// IsStatusNotifierHostRegistered, asked when it appears and again on each of
// its host signals. Unknown from the start and from an owner's arrival until
// the first answer (or the owner's leaving). Main loop only; lives as long as
// the process.
struct TrayHostWatch {
  guint name_watch = 0;
  GDBusConnection* bus = nullptr;  // while the watcher has an owner
  std::string owner;
  guint host_signals[2] = {0, 0};
  GCancellable* asking = nullptr;  // the question under way
  bool known = false;
  bool present = false;
  std::vector<std::function<void(bool)>> waiting;  // for the next known answer
};

TrayHostWatch& tray_watch() {
  static TrayHostWatch watch;
  return watch;
}

void tell(TrayHostWatch& w, bool present) {
  w.known = true;
  w.present = present;
  for (auto& then : std::exchange(w.waiting, {})) then(present);
}

void stop_asking(TrayHostWatch& w) {
  if (w.asking == nullptr) return;
  g_cancellable_cancel(w.asking);
  g_clear_object(&w.asking);
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {  // cancelled (a newer question or the watcher left), or no answer
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) tell(tray_watch(), false);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  tell(tray_watch(), g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ask_host_registered(TrayHostWatch& w) {
  stop_asking(w);
  w.asking = g_cancellable_new();
  g_dbus_connection_call(w.bus, w.owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, w.asking, &on_host_answer, nullptr);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  TrayHostWatch& w = tray_watch();
  if (w.bus != nullptr) ask_host_registered(w);
}

void forget_watcher(TrayHostWatch& w) {
  stop_asking(w);
  for (guint& id : w.host_signals) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(w.bus, id);
    id = 0;
  }
  g_clear_object(&w.bus);
  w.owner.clear();
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
  TrayHostWatch& w = tray_watch();
  forget_watcher(w);
  w.known = false;
  w.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  w.owner = owner;
  const char* signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (std::size_t i = 0; i < 2; ++i)
    w.host_signals[i] = g_dbus_connection_signal_subscribe(bus, owner, kWatcherName, signals[i], kWatcherPath, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_host_signal, nullptr, nullptr);
  ask_host_registered(w);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  TrayHostWatch& w = tray_watch();
  forget_watcher(w);
  tell(w, false);
}

}  // namespace

void watch_tray_host() {
  TrayHostWatch& w = tray_watch();
  if (w.name_watch != 0) return;
  w.name_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  &on_watcher_appeared, &on_watcher_vanished, nullptr, nullptr);
}

bool tray_host_present() {
  watch_tray_host();
  return tray_watch().present;
}

void when_tray_host_known(std::function<void(bool present)> then) {
  watch_tray_host();
  TrayHostWatch& w = tray_watch();
  if (w.known) then(w.present);
  else w.waiting.push_back(std::move(then));
}

void GtkShell::Impl::on_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "bjw-id"));
  impl->menu_event(id != nullptr ? id : "");
}

void GtkShell::Impl::menu_event(std::string_view id) {
  if (id == "open") {
    self->show_main_window();
  } else if (id == "scan") {
    if (options.start_manual_scan) options.start_manual_scan();
  } else if (id == "settings") {
    self->show_main_window();
    self->emit(kNavigateEvent, "\"settings\"");
  } else if (id == "quit") {
    quit();
  } else if (id == kFailedChecksItem) {
    self->show_main_window();
  } else {
    for (int band = 0; band < 4; ++band) {
      if (id == kTrayMenu[static_cast<std::size_t>(4 + band)].id) {
        self->show_main_window();
        self->emit(kNavigateEvent, navigate_band_payload(band));
      }
    }
  }
}

void GtkShell::Impl::quit() {
  if (options.quit) options.quit();
  else gtk_main_quit();
}

void GtkShell::quit() {
  on_main_loop([weak = impl_->weak_self] {
    if (auto impl = weak.lock()) impl->quit();
  });
}

void GtkShell::Impl::apply_failures(Lang lang) {
  auto it = items.find(kFailedChecksItem);
  if (it == items.end()) return;
  const bool any = !failed_labels.empty();
  if (any) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), failed_checks_line(lang, failed_labels).c_str());
  gtk_widget_set_visible(it->second, any);
  gtk_widget_set_visible(failed_separator, any);
  if (indicator != nullptr) app_indicator_set_title(indicator, tray_tooltip(lang, failed_labels).c_str());
}

void GtkShell::Impl::apply_texts(Lang plain_lang) {
  for (const auto& [id, item] : items) {
    const std::string_view text = tray_item_text(id, plain_lang);
    if (!text.empty()) gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
  }
}

void GtkShell::Impl::apply_counts(const BandCounts& c, Lang count_lang) {
  counts = c;
  for (int band = 0; band < 4; ++band) {
    auto it = items.find(kTrayMenu[static_cast<std::size_t>(4 + band)].id);
    if (it == items.end()) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second),
                            band_count_label(band, count_lang, c[static_cast<std::size_t>(band)]).c_str());
  }
}

Result<void> GtkShell::build_tray(Lang lang) {
  Impl& s = *impl_;
  const TrayIconSet set = TrayIconSet::build(program_icon());
  std::error_code ec;
  std::filesystem::create_directories(s.options.image_dir, ec);
  int index = 0;
  for (const RgbaImage* image : set.all()) {
    GdkPixbuf* pixbuf = pixbuf_of(*image);
    const std::string name = fmt::format("bjw-tray-{:02}", index++);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, (s.options.image_dir / (name + ".png")).c_str(), "png", &error, nullptr)) {
      const std::string text = error != nullptr ? error->message : "";
      if (error != nullptr) g_error_free(error);
      g_object_unref(pixbuf);
      return std::unexpected(Error(ErrorCode::tray_image_failed).with_cause(text));
    }
    s.images.push_back(pixbuf);
    s.image_names.push_back(name);
  }

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* failed = gtk_menu_item_new_with_label("");
  g_object_set_data(G_OBJECT(failed), "bjw-id", const_cast<char*>(kFailedChecksItem.data()));
  g_signal_connect(failed, "activate", G_CALLBACK(Impl::on_item), &s);
  s.items.emplace(std::string(kFailedChecksItem), failed);
  s.failed_separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), failed);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), s.failed_separator);
  for (const TrayItem& entry : kTrayMenu) {
    GtkWidget* item = nullptr;
    if (entry.kind == TrayItemKind::separator) {
      item = gtk_separator_menu_item_new();
    } else if (entry.kind == TrayItemKind::risk) {
      GdkPixbuf* dot = pixbuf_of(make_dot_icon(kBandColours[static_cast<std::size_t>(entry.band)]));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      // The indicator's menu export shows images of image menu items only.
      item = gtk_image_menu_item_new_with_label(band_count_label(entry.band, lang, 0).c_str());
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(dot));
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(dot);
    } else {
      item = gtk_menu_item_new_with_label(std::string(tray_item_text(entry.id, lang)).c_str());
    }
    if (!entry.id.empty()) {
      g_object_set_data(G_OBJECT(item), "bjw-id", const_cast<char*>(entry.id.data()));
      g_signal_connect(item, "activate", G_CALLBACK(Impl::on_item), &s);
      s.items.emplace(std::string(entry.id), item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_widget_hide(failed);  // until an account's check fails
  gtk_widget_hide(s.failed_separator);

  // Without a tray host the indicator falls back to a GtkStatusIcon. Its set-up looks for the
  // image folder in the default icon theme's search path and, while the folder is missing
  // there, reads past the end of that list (libayatana-appindicator 0.5.92: a crash now and
  // then). Present from the start, the search ends at it.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), s.options.image_dir.c_str());
  s.indicator = app_indicator_new_with_path(std::string(kTrayId).c_str(), s.image_names[kImageBase].c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, s.options.image_dir.c_str());
  if (s.indicator == nullptr) return fail(ErrorCode::tray_icon_failed);
  // The indicator has no tooltip; its title stands in for it.
  app_indicator_set_title(s.indicator, tray_tooltip(lang, s.failed_labels).c_str());
  app_indicator_set_menu(s.indicator, GTK_MENU(menu));
  // No left-click activation: the secondary (middle) click opens the window.
  app_indicator_set_secondary_activate_target(s.indicator, s.items["open"]);
  app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  s.shown_image = kImageBase;
  return {};
}

void GtkShell::relabel_tray_menu(Lang lang) {
  impl_->lang = lang;
  BandCounts c{};
  if (impl_->state != nullptr)
    c = impl_->state->findings.read([](const auto& list) { return count_findings_by_band(list); });
  const Lang count_lang = impl_->state_lang();
  on_main_loop_wait([impl = impl_, lang, c, count_lang] {
    impl->apply_texts(lang);
    impl->apply_counts(c, count_lang);
    impl->apply_failures(count_lang);
  });
}

void GtkShell::set_counts(const BandCounts& counts) noexcept {
  try {
    const Lang count_lang = impl_->state_lang();
    on_main_loop([weak = impl_->weak_self, counts, count_lang] {
      if (auto impl = weak.lock()) impl->apply_counts(counts, count_lang);
    });
  } catch (const std::exception& e) {
    shell_log()->warn("Zaehler des Tray-Menues nicht aktualisiert: {}", e.what());
  } catch (...) {
    shell_log()->warn("Zaehler des Tray-Menues nicht aktualisiert: unbekannter Fehler");
  }
}

void GtkShell::set_scan_failures(const std::vector<ScanFailureDto>& failures) noexcept {
  try {
    const Lang lang = impl_->state_lang();
    on_main_loop([weak = impl_->weak_self, labels = failed_account_labels(failures), lang]() mutable {
      if (auto impl = weak.lock()) {
        impl->failed_labels = std::move(labels);
        impl->apply_failures(lang);
      }
    });
  } catch (...) {  // out of memory: the tray keeps what it showed
  }
}

void GtkShell::set_tray_image(int index) {
  Impl& s = *impl_;
  if (index < 0 || index >= static_cast<int>(s.images.size()) || index == s.shown_image) return;
  s.shown_image = index;
  if (s.indicator != nullptr)
    app_indicator_set_icon_full(s.indicator, s.image_names[static_cast<std::size_t>(index)].c_str(),
                                std::string(context::kProductName).c_str());
  if (s.window != nullptr && gtk_widget_get_visible(s.window))
    gtk_window_set_icon(GTK_WINDOW(s.window), s.images[static_cast<std::size_t>(index)]);
}

}  // namespace bjw::app
