#include "gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "bridge_script.h"
#include "context/app_context.h"
#include "runtime/module_log.h"
#include "runtime/process.h"
#include "shell/autostart.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "shell/window_state.h"
#include "storage/state.h"

namespace bjw::app {
namespace {

constexpr const char* kLogTarget = "brenvia_junkwarden_windows_lib";
constexpr const char* kHandler = "bjw";
// The buttons of the page's script dialogs.
constexpr Texts kDialogOk{"OK", "OK", "OK", "Aceptar", "OK"};
constexpr Texts kDialogCancel{"Abbrechen", "Cancel", "Annuler", "Cancelar", "Annulla"};
const std::thread::id kNoThread{};
std::thread::id g_main_thread = kNoThread;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs `fn` on the main loop and waits for it (at once when already there).
void on_main_loop_wait(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  on_main_loop([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  // A main loop stuck for this long is not waited for any further.
  ended.wait_for(std::chrono::seconds{30});
}

std::string new_token() {
  std::array<unsigned char, 24> raw{};
  randombytes_buf(raw.data(), raw.size());
  std::string hex(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

bool is_own_uri(std::string_view uri) { return uri.starts_with(std::string(kOrigin) + "/"); }

// Navigations a frame may make: the own page, an empty document, a srcdoc.
bool navigation_allowed(std::string_view uri) {
  return is_own_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

RgbaImage program_icon() {
  const auto rgba = context::window_icon_rgba();
  return RgbaImage{32, 32, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    if (text != nullptr) out = text;
    g_free(text);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

std::string json_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out = "{}";
  if (v != nullptr && !jsc_value_is_undefined(v)) {
    char* json = jsc_value_to_json(v, 0);
    if (json != nullptr) out = json;
    g_free(json);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// One pending answer to the page; answered once, on the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // "1" + JSON of the value, or "0" + the error text.
  static void send(const std::shared_ptr<PendingReply>& self, std::expected<std::string, std::string> answer) {
    if (self->answered.exchange(true)) return;
    std::string text = answer ? "1" + *answer : "0" + answer.error();
    on_main_loop([self, text = std::move(text)] {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(self->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(self->reply, value);
      g_object_unref(value);
    });
  }
};

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

bool tray_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {  // no watcher on the bus, or it did not answer
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

void on_main_loop(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(fn)), free_job);
}

namespace {

struct DelayedJob {
  std::function<void()> fn;
};

// Runs `fn` on the main loop after `ms` milliseconds.
void on_main_loop_after(guint ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        static_cast<DelayedJob*>(data)->fn();
        return G_SOURCE_REMOVE;
      },
      new DelayedJob{std::move(fn)}, [](gpointer data) { delete static_cast<DelayedJob*>(data); });
}

}  // namespace

// The window as the geometry code sees it, in physical pixels.
class GtkWindowOps final : public WindowOps {
 public:
  explicit GtkWindowOps(GtkWindow* window) : window_(window) {}

  std::optional<bool> is_minimized() override {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    if (w == nullptr) return std::nullopt;
    return (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  std::optional<bool> is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
  std::optional<bool> is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    const int scale = this->scale();
    return std::pair{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override {
    if (!can_move()) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return std::pair{x * scale(), y * scale()};
  }
  bool can_move() override {
    // Wayland gives clients neither their position nor a way to set it.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    return display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") != 0;
  }
  std::optional<std::vector<MonitorRect>> monitors() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (display == nullptr) return std::nullopt;
    std::vector<MonitorRect> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      out.push_back(MonitorRect{r.x * s, r.y * s, r.width * s, r.height * s});
    }
    return out;
  }
  void set_inner_size(std::uint32_t width, std::uint32_t height) override {
    const int s = scale();
    gtk_window_resize(window_, static_cast<int>(width) / s, static_cast<int>(height) / s);
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    const int s = scale();
    gtk_window_move(window_, x / s, y / s);
  }
  void maximize() override { gtk_window_maximize(window_); }

 private:
  int scale() { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  GtkWindow* window_;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  std::weak_ptr<Impl> weak_self;  // for jobs that may run after the shell is gone
  ShellOptions options;
  AppState* state = nullptr;
  std::atomic<Lang> lang{kGerman};

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string token;         // of the page load now committed; main thread only
  bool token_given = true;   // the top frame has asked for it
  std::unique_ptr<LoadWatch> load_watch;
  GeometryGeneration geometry;

  AppIndicator* indicator = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items;
  std::vector<GdkPixbuf*> images;  // the 26 tray images
  std::vector<std::string> image_names;
  int shown_image = -1;
  BandCounts counts{};

  ~Impl() {
    for (GdkPixbuf* p : images) g_object_unref(p);
  }

  // --- bridge -------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    static_cast<Impl*>(data)->handle_message(value, reply);
    return TRUE;
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    if (!jsc_value_is_object(value)) return PendingReply::send(reply, std::unexpected("Bridge: ungueltige Nachricht"));
    const std::string kind = string_property(value, "k").value_or("");
    if (kind == "hello") {
      // Only the first asker of a load gets the token: the top frame's script,
      // which runs before any other script of the page exists.
      if (token_given || token.empty()) return PendingReply::send(reply, std::unexpected("Bridge nicht verfuegbar"));
      token_given = true;
      return PendingReply::send(reply, json_string(token));
    }
    if (token.empty() || string_property(value, "t") != token)
      return PendingReply::send(reply, std::unexpected("Bridge nicht verfuegbar"));
    if (kind == "invoke") return invoke(value, reply);
    if (kind == "open_url") return open_url(string_property(value, "u").value_or(""), reply);
    if (kind == "scheme") {
      // GTK's own widgets (drop-down lists, dialogs) in the page's scheme.
      const gboolean dark = string_property(value, "s").value_or("").starts_with("dark");
      gboolean now = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
      if (now != dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
      return PendingReply::send(reply, std::string("null"));
    }
    if (kind == "save_dialog" || kind == "open_dialog")
      return file_dialog(kind == "save_dialog", json_property(value, "o"), reply);
    PendingReply::send(reply, std::unexpected("Bridge: ungueltige Nachricht"));
  }

  void invoke(JSCValue* value, const std::shared_ptr<PendingReply>& reply) {
    BridgeCall call;
    call.name = string_property(value, "n").value_or("");
    JSCValue* args = jsc_value_object_get_property(value, "a");
    JSCValue* bytes_flag = jsc_value_object_get_property(value, "b");
    const bool bytes = bytes_flag != nullptr && jsc_value_is_boolean(bytes_flag) && jsc_value_to_boolean(bytes_flag);
    if (bytes_flag != nullptr) g_object_unref(bytes_flag);
    if (bytes) {
      // The view hands no ArrayBuffer across: the script sends its bytes in Base64.
      const std::string encoded = string_property(value, "a").value_or("");
      gsize size = 0;
      guchar* data = g_base64_decode(encoded.c_str(), &size);
      call.bytes = std::string(reinterpret_cast<const char*>(data), size);
      g_free(data);
      call.args_json.clear();
    } else if (args != nullptr && !jsc_value_is_undefined(args)) {
      char* json = jsc_value_to_json(args, 0);
      if (json != nullptr) call.args_json = json;
      g_free(json);
    }
    if (args != nullptr) g_object_unref(args);
    call.answer = [reply](std::expected<std::string, std::string> answer) { PendingReply::send(reply, std::move(answer)); };
    const std::string name = call.name;
    const bool handled = options.dispatch && options.dispatch(call);
    if (!handled) PendingReply::send(reply, std::unexpected(fmt::format(fmt::runtime(kNotFoundFormat), name)));
  }

  void open_url(const std::string& url, const std::shared_ptr<PendingReply>& reply) {
    if (!context::url_scope_allows(url))
      return PendingReply::send(reply, std::unexpected("Adresse nicht erlaubt: " + url));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "unbekannter Fehler";
      if (error != nullptr) g_error_free(error);
      return PendingReply::send(reply, std::unexpected("Adresse konnte nicht geoeffnet werden: " + text));
    }
    PendingReply::send(reply, std::string("null"));
  }

  struct DialogRun {
    std::shared_ptr<PendingReply> reply;
    GtkFileChooserNative* dialog = nullptr;
  };

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    std::string answer = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
      char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (path != nullptr) answer = json_string(path);
      g_free(path);
    }
    PendingReply::send(run->reply, answer);
    g_object_unref(dialog);
  }

  void file_dialog(bool save, const std::string& options_json, const std::shared_ptr<PendingReply>& reply) {
    const nlohmann::json o = nlohmann::json::parse(options_json, nullptr, false);
    auto text_of = [&](const char* key) -> std::string {
      return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
    };
    const std::string title = text_of("title");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window),
                                    save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (const std::string start = text_of("defaultPath"); !start.empty()) {
      const std::filesystem::path p(start);
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    if (o.is_object() && o.contains("filters") && o["filters"].is_array()) {
      for (const auto& f : o["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    auto* run = new DialogRun{reply, dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // --- page and navigation -----------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::expected<context::PageAsset, std::string> asset = std::unexpected(std::string("nicht gefunden"));
    if (is_own_uri(uri) && path != nullptr) asset = impl->options.find_asset(path);
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = asset->bytes.size();
    GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // A frame inside the page shows only srcdoc content, which comes without a
      // response: any other document for a sub-frame (the own page too) is refused.
      if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        return FALSE;
      module_logger(kLogTarget)->debug("Dokument fuer einen Unterrahmen abgelehnt");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && navigation_allowed(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      module_logger(kLogTarget)->debug("Navigation abgelehnt");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // --- drop-down lists ----------------------------------------------------
  // The list of a select element as a GtkMenu of the shell below the element,
  // in place of WebKit's own popup (a tree view, after which GTK was seen to
  // log a tree-model critical).
  static gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent*, GdkRectangle* rect,
                                 gpointer) {
    GtkWidget* menu = gtk_menu_new();
    g_object_set_data_full(G_OBJECT(menu), "bjw-options", g_object_ref(options), g_object_unref);
    for (guint i = 0; i < webkit_option_menu_get_n_items(options); ++i) {
      WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
      const char* label = webkit_option_menu_item_get_label(option);
      const std::string text = std::string(webkit_option_menu_item_is_group_child(option) ? "    " : "") +
                               (label != nullptr ? label : "");
      GtkWidget* item = gtk_check_menu_item_new_with_label(text.c_str());
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), webkit_option_menu_item_is_selected(option));
      gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option) &&
                                         !webkit_option_menu_item_is_group_label(option));
      if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip != nullptr && *tip != '\0')
        gtk_widget_set_tooltip_text(item, tip);
      g_object_set_data(G_OBJECT(item), "bjw-index", GUINT_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer m) {
        auto* o = WEBKIT_OPTION_MENU(g_object_get_data(G_OBJECT(m), "bjw-options"));
        webkit_option_menu_activate_item(o, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it), "bjw-index")));
      }), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // An item's activation comes after the menu's deactivation: the list closes after both.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
      if (g_object_get_data(G_OBJECT(m), "bjw-closing") != nullptr) return;
      g_object_set_data(G_OBJECT(m), "bjw-closing", GINT_TO_POINTER(1));
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkWidget*>(data);
        webkit_option_menu_close(WEBKIT_OPTION_MENU(g_object_get_data(G_OBJECT(shell), "bjw-options")));
        gtk_widget_destroy(shell);
        return G_SOURCE_REMOVE;
      }, g_object_ref(m), g_object_unref);
    }), nullptr);
    // The element went away (the page changed): the list goes too.
    g_signal_connect_object(options, "close", G_CALLBACK(+[](WebKitOptionMenu*, gpointer m) {
      gtk_menu_popdown(GTK_MENU(m));
    }), menu, static_cast<GConnectFlags>(0));
    gtk_widget_set_size_request(menu, rect->width, -1);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(view)), rect, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, webkit_option_menu_get_event(options));
    return TRUE;
  }

  // --- script dialogs ------------------------------------------------------
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<Impl*>(data)->show_script_dialog(dialog);
    return TRUE;
  }

  // The page's alert, confirm and prompt as a GTK dialog over the window,
  // titled with the program's name, its buttons in the page's language. The
  // page waits until it is answered; closing it otherwise answers "cancel".
  void show_script_dialog(WebKitScriptDialog* script) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
    const Lang l = state_lang();
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(script));
    gtk_window_set_title(GTK_WINDOW(box), std::string(context::kProductName).c_str());
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
      gtk_dialog_add_button(GTK_DIALOG(box), std::string(kDialogCancel.in(l)).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), std::string(kDialogOk.in(l)).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
      gtk_widget_show(entry);
      g_object_set_data(G_OBJECT(box), "bjw-entry", entry);
    }
    // The page's dialog is answered (closed) when the box goes, however it goes.
    g_object_set_data_full(G_OBJECT(box), "bjw-script-dialog", webkit_script_dialog_ref(script), [](gpointer d) {
      webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(d));
      webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(d));
    });
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), nullptr);
    gtk_widget_show(box);
  }

  static void on_script_dialog_response(GtkDialog* box, gint response, gpointer) {
    auto* script = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(box), "bjw-script-dialog"));
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(script)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(script, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (ok)
          webkit_script_dialog_prompt_set_text(
              script, gtk_entry_get_text(GTK_ENTRY(g_object_get_data(G_OBJECT(box), "bjw-entry"))));
        break;
      default:
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      impl->token = new_token();
      impl->token_given = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      const std::string text = uri != nullptr ? uri : "";
      impl->load_watch->on_finished(text, is_own_uri(text));
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    // Our own refusal of a navigation, or a load that a newer one replaced:
    // the page stays as it is.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    static_cast<Impl*>(data)->load_watch->on_failed(uri != nullptr ? uri : "");
    return FALSE;
  }

  void load_start_page() { webkit_web_view_load_uri(view, kStartUri); }

  // --- window ------------------------------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->conceal();
    return TRUE;  // never destroyed: the program goes on in the background
  }

  // Hidden where the tray can bring the window back; without a tray host on
  // the session bus it is minimised instead, so it stays in the window list.
  void conceal() {
    if (window == nullptr) return;
    if (tray_host_present()) gtk_widget_hide(window);
    else gtk_window_iconify(GTK_WINDOW(window));
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->geometry_changed();
    return FALSE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    static_cast<Impl*>(data)->geometry_changed();
    return FALSE;
  }

  void geometry_changed() {
    if (!options.config_dir) return;
    const std::uint64_t g = geometry.bump();
    on_main_loop_after(800, [weak = weak_self, g] {
      if (auto impl = weak.lock()) impl->save_geometry(g);
    });
  }

  void save_geometry(std::uint64_t generation) {
    if (!geometry.is_current(generation)) return;  // a later event saves
    const std::optional<std::filesystem::path> dir = options.config_dir();
    if (!dir) return;
    GtkWindowOps ops(GTK_WINDOW(window));
    if (auto state = capture_window_state(ops, load_window_state(*dir))) save_window_state(*dir, *state);
  }

  // --- tray --------------------------------------------------------------
  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "bjw-id"));
    impl->menu_event(id != nullptr ? id : "");
  }

  void menu_event(std::string_view id) {
    if (id == "open") {
      self->show_main_window();
    } else if (id == "scan") {
      if (options.start_manual_scan) options.start_manual_scan();
    } else if (id == "settings") {
      self->show_main_window();
      self->emit(kNavigateEvent, "\"settings\"");
    } else if (id == "quit") {
      if (options.quit) options.quit();
      else gtk_main_quit();
    } else {
      for (int band = 0; band < 4; ++band) {
        if (id == kTrayMenu[static_cast<std::size_t>(4 + band)].id) {
          self->show_main_window();
          self->emit(kNavigateEvent, navigate_band_payload(band));
        }
      }
    }
  }

  void apply_texts(Lang plain_lang) {
    for (const auto& [id, item] : items) {
      const std::string_view text = tray_item_text(id, plain_lang);
      if (!text.empty()) gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
    }
  }

  void apply_counts(const BandCounts& c, Lang count_lang) {
    counts = c;
    for (int band = 0; band < 4; ++band) {
      auto it = items.find(kTrayMenu[static_cast<std::size_t>(4 + band)].id);
      if (it == items.end()) continue;
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second),
                              band_count_label(band, count_lang, c[static_cast<std::size_t>(band)]).c_str());
    }
  }

  Lang state_lang() const { return state != nullptr ? state->language.copy() : lang.load(); }
};

GtkShell::GtkShell(ShellOptions options, AppState* state, Lang lang) : impl_(std::make_shared<Impl>()) {
  g_main_thread = std::this_thread::get_id();
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->state = state;
  impl_->lang = lang;
  impl_->weak_self = impl_;
  // A retry loads the start page, never the current (possibly foreign) one.
  impl_->load_watch = std::make_unique<LoadWatch>([weak = impl_->weak_self] {
    on_main_loop_after(750, [weak] {
      if (auto impl = weak.lock()) impl->load_start_page();
    });
  });
}

GtkShell::~GtkShell() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  impl_->window = nullptr;  // a job that still holds the state finds nothing to touch
  impl_->view = nullptr;
  impl_->context = nullptr;
  impl_->indicator = nullptr;
  impl_->items.clear();
}

Result<void> GtkShell::create_main_window() {
  Impl& s = *impl_;
  s.context = webkit_web_context_new();
  // One page of our own from memory: no page or object cache to fill over the day.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(s.context, kScheme, Impl::on_scheme_request, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  s.content = webkit_user_content_manager_new();
  g_signal_connect(s.content, "script-message-with-reply-received::bjw", G_CALLBACK(Impl::on_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, kHandler, nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(s.content, script);
  webkit_user_script_unref(script);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                        s.content, nullptr));
  g_object_unref(s.content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A plain page needs no OpenGL compositing, which under software rendering costs
  // processor time for every frame.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), &s);
  g_signal_connect(s.view, "permission-request", G_CALLBACK(Impl::on_permission), &s);
  g_signal_connect(s.view, "script-dialog", G_CALLBACK(Impl::on_script_dialog), &s);
  g_signal_connect(s.view, "show-option-menu", G_CALLBACK(Impl::on_option_menu), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(Impl::on_load_changed), &s);
  g_signal_connect(s.view, "load-failed", G_CALLBACK(Impl::on_load_failed), &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (s.window == nullptr) return fail("Hauptfenster 'main' konnte nicht erstellt werden");
  gtk_window_set_title(GTK_WINDOW(s.window), std::string(context::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), 900, 600);
  GdkPixbuf* icon = pixbuf_of(program_icon());
  gtk_window_set_icon(GTK_WINDOW(s.window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(Impl::on_delete), &s);

  if (s.options.config_dir) {
    if (auto dir = s.options.config_dir()) {
      GtkWindowOps ops(GTK_WINDOW(s.window));
      restore_window_state(ops, load_window_state(*dir));
    }
  }
  g_signal_connect(s.window, "configure-event", G_CALLBACK(Impl::on_configure), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(Impl::on_window_state), &s);
  s.load_start_page();
  gtk_widget_show_all(s.window);
  return {};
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
      return fail("Tray-Bild konnte nicht geschrieben werden: " + text);
    }
    s.images.push_back(pixbuf);
    s.image_names.push_back(name);
  }

  GtkWidget* menu = gtk_menu_new();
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

  const std::string title(context::kProductName);
  s.indicator = app_indicator_new_with_path(std::string(kTrayId).c_str(), s.image_names[kImageBase].c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, s.options.image_dir.c_str());
  if (s.indicator == nullptr) return fail("Tray-Symbol konnte nicht erstellt werden");
  // The indicator has no tooltip; its title stands in for it.
  app_indicator_set_title(s.indicator, title.c_str());
  app_indicator_set_menu(s.indicator, GTK_MENU(menu));
  // No left-click activation: the secondary (middle) click opens the window.
  app_indicator_set_secondary_activate_target(s.indicator, s.items["open"]);
  app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  s.shown_image = kImageBase;
  return {};
}

void GtkShell::show_main_window() {
  Impl& s = *impl_;
  if (s.window != nullptr) {
    gtk_widget_show(s.window);
    gtk_window_deiconify(GTK_WINDOW(s.window));
    gtk_window_present(GTK_WINDOW(s.window));
  }
  if (s.options.mark_findings_seen) s.options.mark_findings_seen();
}

Result<void> GtkShell::hide_main_window() {
  on_main_loop_wait([impl = impl_] { impl->conceal(); });
  return {};
}

void GtkShell::second_start() {
  // With a tray the window stays as it is; without one a second start is
  // the only way back to it.
  if (!tray_host_present()) show_main_window();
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
  });
}

Result<void> GtkShell::enable_autostart(std::string_view name) {
  return enable_autostart_entry(name, impl_->options.program_path);
}
Result<void> GtkShell::disable_autostart(std::string_view) { return disable_autostart_entry(); }
std::optional<std::string> GtkShell::read_run_entry(std::string_view name) { return bjw::read_run_entry(name); }
AutostartState GtkShell::read_autostart_state(std::string_view name) { return bjw::read_autostart_state(name); }

Result<void> GtkShell::start_process(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return fail("Programm konnte nicht gestartet werden: kein Programm");
  ProcessCommand command{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (auto started = start_detached(command); !started)
    return fail("Programm konnte nicht gestartet werden: " + started.error().text());
  return {};
}

void GtkShell::emit(std::string_view name, std::string payload_json) noexcept {
  try {
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) return;
    on_main_loop([weak = impl_->weak_self, name = std::string(name), payload = std::move(payload_json)] {
      auto impl = weak.lock();
      if (!impl || impl->view == nullptr) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          impl->view, "const deliver = window.__BJW_DELIVER__; if (deliver) deliver(name, payload);", -1,
          g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  } catch (...) {  // out of memory: dropped, as a failed send is
  }
}

void GtkShell::set_counts(const BandCounts& counts) noexcept {
  try {
    const Lang count_lang = impl_->state_lang();
    on_main_loop([weak = impl_->weak_self, counts, count_lang] {
      if (auto impl = weak.lock()) impl->apply_counts(counts, count_lang);
    });
  } catch (...) {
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

void* GtkShell::window_widget() const { return impl_->window; }
void* GtkShell::web_view() const { return impl_->view; }
std::uint32_t GtkShell::load_failures() const { return impl_->load_watch->attempts(); }
void* GtkShell::tray_item(std::string_view id) const {
  auto it = impl_->items.find(id);
  return it != impl_->items.end() ? it->second : nullptr;
}

}  // namespace bjw::app
