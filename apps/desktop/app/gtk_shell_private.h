#pragma once
// The parts of GtkShell as its own files see them: the shell's state (Impl)
// and the helpers more than one part uses. Included only by the shell's files
// (gtk_shell, gtk_window, gtk_bridge, gtk_scheme, gtk_tray); run.cpp and the
// tests see gtk_shell.h alone. Impl is the main thread's but for `lang` and
// state_lang(), used from any thread; jobs on the main loop hold it weakly.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_shell.h"
#include "platform/desktop_settings.h"
#include "shell/tray_icon.h"
#include "shell/window_state.h"
#include "text/texts.h"

namespace bjw::app {

// Cancel and OK on the shell's own dialogs (questions, file choosers), in the page's language.
inline constexpr Texts kDialogCancel{"Abbrechen", "Cancel", "Annuler", "Cancelar", "Annulla"};
inline constexpr Texts kDialogOk{"OK", "OK", "OK", "Aceptar", "OK"};

// Runs `fn` on the main loop and waits for it (at once when already there).
void on_main_loop_wait(std::function<void()> fn);
// Runs `fn` on the main loop after `ms` milliseconds.
void on_main_loop_after(guint ms, std::function<void()> fn);

// A new pixbuf of `image` (the caller owns the reference).
GdkPixbuf* pixbuf_of(const RgbaImage& image);
// The program's 32x32 icon, the window's and the tray's base image.
RgbaImage program_icon();

// One pending answer to the page (gtk_bridge.cpp).
struct PendingReply;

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
  // Whether the page of our own origin is loaded and its process runs: until then
  // the window's own Ctrl+Q stands in for the page's (gtk_window.cpp).
  bool page_loaded = false;
  bool page_load_failed = false;  // the load under way failed (its error page follows)
  WebProcessWatch web_process;
  GtkWidget* crash_box = nullptr;  // the question after repeated ends, while shown
  GeometryGeneration geometry;

  // The desktop's colour scheme (gtk_window.cpp), for the page while it has no choice of its own.
  bool gtk_prefer_dark = false;  // as the desktop set it, before the page's scheme is written there
  std::optional<std::uint32_t> portal_scheme;
  bool desktop_dark = false;
  std::unique_ptr<platform::PortalSchemeWatch> portal_watch;
  gulong theme_name_handler = 0;

  AppIndicator* indicator = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items;
  std::vector<GdkPixbuf*> images;  // the 26 tray images
  std::vector<std::string> image_names;
  int shown_image = -1;
  BandCounts counts{};
  GtkWidget* failed_separator = nullptr;    // under the failed-checks line, shown with it
  std::vector<std::string> failed_labels;  // the accounts whose last check failed

  ~Impl() {
    for (GdkPixbuf* p : images) g_object_unref(p);
  }

  // --- bridge (gtk_bridge.cpp) ---------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* raw_reply);
  void invoke(JSCValue* value, const std::shared_ptr<PendingReply>& reply);
  void open_url(const std::string& url, const std::shared_ptr<PendingReply>& reply);
  struct DialogRun;
  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data);
  void file_dialog(bool save, const std::string& options_json, const std::shared_ptr<PendingReply>& reply);
  void question(const std::string& options_json, const std::shared_ptr<PendingReply>& reply);
  struct OpenQuestion;
  void tell_question_dropped(const std::string& accept);

  // --- page and navigation (gtk_scheme.cpp) --------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
  void load_start_page();
  bool page_answers() const;

  // --- window, its drop-down lists, context menu and script dialogs (gtk_window.cpp)
  static gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent*, GdkRectangle* rect,
                                 gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  void show_script_dialog(WebKitScriptDialog* script);
  GtkWidget* message_box(const char* message, bool question, const std::string& accept);
  static void on_script_dialog_response(GtkDialog* box, gint response, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  void conceal();
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data);
  void geometry_changed();
  void watch_desktop_scheme();
  void desktop_scheme_changed();
  void save_geometry(std::uint64_t generation);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
  void ask_after_crashes();

  // --- tray (gtk_tray.cpp) -------------------------------------------------
  static void on_item(GtkMenuItem* item, gpointer data);
  void menu_event(std::string_view id);
  void quit();
  void apply_texts(Lang plain_lang);
  void apply_counts(const BandCounts& c, Lang count_lang);
  void apply_failures(Lang lang);

  // The program's language: the state's, or without a state the one last given to the shell.
  Lang state_lang() const;
};

}  // namespace bjw::app
