// The main window: its view of the page with the view's drop-down lists, context
// menu and script dialogs, its geometry kept in window_state.json, hiding and showing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <vector>

#include "bridge_script.h"
#include "context/app_context.h"
#include "gtk_shell.h"
#include "gtk_shell_private.h"
#include "shell/window_state.h"

namespace bjw::app {
namespace {

constexpr const char* kHandler = "bjw";
// The buttons of the page's script dialogs.
// The question after the page's process ended again and again.
constexpr Texts kPageKeepsEnding{"Die Seite im Fenster ist mehrmals kurz hintereinander abgestürzt.",
                                 "The page in the window crashed several times in a short while.",
                                 "La page de la fenêtre a planté plusieurs fois en peu de temps.",
                                 "La página de la ventana se ha bloqueado varias veces en poco tiempo.",
                                 "La pagina nella finestra si è bloccata più volte in poco tempo."};
constexpr Texts kPageKeepsEndingHint{"„Erneut versuchen“ lädt sie noch einmal, „Beenden“ schließt das Programm.",
                                     "“Try again” loads it once more, “Quit” ends the program.",
                                     "« Réessayer » la charge de nouveau, « Quitter » ferme le programme.",
                                     "«Reintentar» la carga de nuevo, «Salir» cierra el programa.",
                                     "«Riprova» la carica di nuovo, «Esci» chiude il programma."};
constexpr Texts kTryAgain{"Erneut versuchen", "Try again", "Réessayer", "Reintentar", "Riprova"};
constexpr Texts kQuitProgram{"Beenden", "Quit", "Quitter", "Salir", "Esci"};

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

// With the GTK theme's name and GTK_THEME as they are now.
bool prefers_dark(std::optional<std::uint32_t> portal, bool gtk_prefer_dark) {
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  const char* env = g_getenv("GTK_THEME");
  const bool dark =
      platform::desktop_prefers_dark(portal, gtk_prefer_dark, theme != nullptr ? theme : "", env != nullptr ? env : "");
  g_free(theme);
  return dark;
}

}  // namespace

// --- drop-down lists ----------------------------------------------------
// The list of a select element as a GtkMenu of the shell below the element,
// in place of WebKit's own popup (a tree view, after which GTK was seen to
// log a tree-model critical).
gboolean GtkShell::Impl::on_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent*, GdkRectangle* rect,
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

// --- context menu ----------------------------------------------------------
namespace {

// The items that only copy, edit a field of the page or type into it. Every other one
// would act past the page's question: save a file (Download Image, Download Linked File,
// also of a mail's data: image), open a target (Open Link, … in New Window, Open Image),
// navigate the view, or write the spelling dictionary.
bool harmless_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// Keeps the harmless items of `menu` and the separators between kept groups.
void keep_harmless_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;  // a kept item since the last kept separator
  WebKitContextMenuItem* separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator != nullptr) drop.push_back(item);
      else separator = item;
      continue;
    }
    if (!harmless_context_action(webkit_context_menu_item_get_stock_action(item))) {
      drop.push_back(item);
      continue;
    }
    after_item = true;
    separator = nullptr;
  }
  if (separator != nullptr) drop.push_back(separator);  // nothing kept after it
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
}

}  // namespace

// The view's own menu, with only its harmless items; none at all when none is left.
gboolean GtkShell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
  keep_harmless_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// --- script dialogs ------------------------------------------------------
gboolean GtkShell::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  static_cast<Impl*>(data)->show_script_dialog(dialog);
  return TRUE;
}

// A box over the window titled with the program's name. With `question` it has
// Cancel (its default) and `accept` (OK when empty); otherwise only OK.
GtkWidget* GtkShell::Impl::message_box(const char* message, bool question, const std::string& accept) {
  const Lang l = state_lang();
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message);
  gtk_window_set_title(GTK_WINDOW(box), std::string(context::kProductName).c_str());
  if (question) gtk_dialog_add_button(GTK_DIALOG(box), std::string(kDialogCancel.in(l)).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), accept.empty() ? std::string(kDialogOk.in(l)).c_str() : accept.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  return box;
}

// The page's alert, confirm and prompt as a GTK dialog over the window,
// titled with the program's name, its buttons in the page's language. The
// page waits until it is answered; closing it otherwise answers "cancel".
// A question (open this link? delete this mail?) exists to stop a reflex:
// Cancel is its default and has the focus, so Enter declines as Escape does.
// A prompt keeps OK as its default, so that Enter in its field takes the text.
void GtkShell::Impl::show_script_dialog(WebKitScriptDialog* script) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  GtkWidget* box = message_box(webkit_script_dialog_get_message(script), type != WEBKIT_SCRIPT_DIALOG_ALERT, "");
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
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

void GtkShell::Impl::on_script_dialog_response(GtkDialog* box, gint response, gpointer) {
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

// --- the desktop's colour scheme -------------------------------------------
// Read when the window is made, before the page first tells its own scheme,
// which the shell then writes into gtk-application-prefer-dark-theme for
// GTK's widgets: so that setting is taken as the desktop left it. Changes
// come as signals (the portal's, a new GTK theme) and go to the page as
// "desktop-scheme"; nothing polls.
void GtkShell::Impl::watch_desktop_scheme() {
  GtkSettings* gtk = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  gtk_prefer_dark = prefer_dark != FALSE;
  portal_scheme = platform::read_portal_colour_scheme();
  desktop_dark = prefers_dark(portal_scheme, gtk_prefer_dark);
  portal_watch = std::make_unique<platform::PortalSchemeWatch>([weak = weak_self](std::uint32_t value) {
    if (auto impl = weak.lock()) {
      impl->portal_scheme = value;
      impl->desktop_scheme_changed();
    }
  });
  theme_name_handler = g_signal_connect(gtk, "notify::gtk-theme-name", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
    static_cast<Impl*>(d)->desktop_scheme_changed();
  }), this);
}

void GtkShell::Impl::desktop_scheme_changed() {
  const bool dark = prefers_dark(portal_scheme, gtk_prefer_dark);
  if (dark == desktop_dark) return;
  desktop_dark = dark;
  self->emit(kDesktopSchemeEvent, dark ? "\"dark\"" : "\"light\"");
}

// --- the page's web process ---------------------------------------------
// A page whose process ended shows nothing and hears no key: it is loaded
// again, unless its process keeps ending; then the user is asked.
void GtkShell::Impl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->page_loaded = false;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze ueberschritten"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "beendet"
                                                                       : "abgestuerzt";
  const WebProcessWatch::Action action = impl->web_process.on_ended(why, std::chrono::steady_clock::now());
  // After the signal, not inside WebKit's handling of the process's end.
  on_main_loop([weak = impl->weak_self, action] {
    const std::shared_ptr<Impl> s = weak.lock();
    if (!s || s->view == nullptr) return;
    if (action == WebProcessWatch::Action::reload) s->load_start_page();
    else s->ask_after_crashes();
  });
}

void GtkShell::Impl::ask_after_crashes() {
  if (crash_box != nullptr || window == nullptr) return;
  const Lang l = state_lang();
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", std::string(kPageKeepsEnding.in(l)).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                           std::string(kPageKeepsEndingHint.in(l)).c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(context::kProductName).c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), std::string(kQuitProgram.in(l)).c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(box), std::string(kTryAgain.in(l)).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
  g_signal_connect(box, "key-press-event", G_CALLBACK(on_key_press), this);
  // Closed without a choice it tries again too: a blank window helps no one, and a
  // process that ends at once again brings the question back.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->crash_box = nullptr;
    gtk_widget_destroy(GTK_WIDGET(d));
    if (response == GTK_RESPONSE_REJECT) {
      impl->quit();
      return;
    }
    impl->web_process.reset();
    impl->load_start_page();
  }), this);
  crash_box = box;
  gtk_widget_show(box);
}

// Ctrl+Q as the page has it, while no page of ours answers (its process ended,
// hangs, or the page is not loaded yet): the way out does not depend on the page.
gboolean GtkShell::Impl::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
  if (impl->crash_box == nullptr && impl->page_answers()) return FALSE;  // the page's own
  impl->quit();
  return TRUE;
}

// --- window ------------------------------------------------------------
gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->conceal();
  return TRUE;  // never destroyed: the program goes on in the background
}

// Hidden where the tray can bring the window back; without a tray host on
// the session bus it is minimised instead, so it stays in the window list.
// While the first answer of the bus is still on its way, the window waits for it.
void GtkShell::Impl::conceal() {
  if (window == nullptr) return;
  when_tray_host_known([weak = weak_self](bool present) {
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl || impl->window == nullptr) return;
    if (present) gtk_widget_hide(impl->window);
    else gtk_window_iconify(GTK_WINDOW(impl->window));
  });
}

gboolean GtkShell::Impl::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->geometry_changed();
  return FALSE;
}

gboolean GtkShell::Impl::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<Impl*>(data)->geometry_changed();
  return FALSE;
}

void GtkShell::Impl::geometry_changed() {
  if (!options.config_dir) return;
  const std::uint64_t g = geometry.bump();
  on_main_loop_after(800, [weak = weak_self, g] {
    if (auto impl = weak.lock()) impl->save_geometry(g);
  });
}

void GtkShell::Impl::save_geometry(std::uint64_t generation) {
  if (!geometry.is_current(generation)) return;  // a later event saves
  const std::optional<std::filesystem::path> dir = options.config_dir();
  if (!dir) return;
  GtkWindowOps ops(GTK_WINDOW(window));
  if (auto state = capture_window_state(ops, load_window_state(*dir))) save_window_state(*dir, *state);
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
  g_signal_connect(s.view, "context-menu", G_CALLBACK(Impl::on_context_menu), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(Impl::on_load_changed), &s);
  g_signal_connect(s.view, "load-failed", G_CALLBACK(Impl::on_load_failed), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (s.window == nullptr) return fail(ErrorCode::window_failed);
  gtk_window_set_title(GTK_WINDOW(s.window), std::string(context::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), 900, 600);
  GdkPixbuf* icon = pixbuf_of(program_icon());
  gtk_window_set_icon(GTK_WINDOW(s.window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(Impl::on_delete), &s);
  g_signal_connect(s.window, "key-press-event", G_CALLBACK(Impl::on_key_press), &s);

  if (s.options.config_dir) {
    if (auto dir = s.options.config_dir()) {
      GtkWindowOps ops(GTK_WINDOW(s.window));
      restore_window_state(ops, load_window_state(*dir));
    }
  }
  g_signal_connect(s.window, "configure-event", G_CALLBACK(Impl::on_configure), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(Impl::on_window_state), &s);
  s.watch_desktop_scheme();
  s.load_start_page();
  gtk_widget_show_all(s.window);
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
  // Starting the program again is asking for its window, tray or not.
  show_main_window();
}

}  // namespace bjw::app
