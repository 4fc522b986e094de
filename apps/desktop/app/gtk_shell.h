#pragma once
// The native shell on GTK 3: the main window with its WebKitGTK view of the
// page (served from the bjw:// scheme), the bridge between page and back end,
// the tray indicator with its menu and images, and the shell operations the
// commands need (AppShell). Built and used on the main thread; the members
// of AppShell, EventSink and TrayCountsSink may be called from any thread.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/page_assets.h"
#include "handle/events.h"
#include "shell/app_shell.h"
#include "text/texts.h"

namespace bjw {
class AppState;
}

namespace bjw::app {

inline constexpr const char* kScheme = "bjw";
inline constexpr const char* kOrigin = "bjw://app";
inline constexpr const char* kStartUri = "bjw://app/index.html";
// To the page when the desktop's colour scheme changes: "dark" or "light".
inline constexpr std::string_view kDesktopSchemeEvent = "desktop-scheme";

// One call of the page: name, arguments (JSON text, or the bytes of an
// ArrayBuffer) and the answer, which may be given once from any thread.
struct BridgeCall {
  std::string name;
  std::string args_json = "{}";
  std::optional<std::string> bytes;
  // JSON text of the value, or the error text.
  std::function<void(std::expected<std::string, std::string>)> answer;
};

struct ShellOptions {
  // The page's files by exact path.
  std::function<std::expected<context::PageAsset, std::string>(std::string_view)> find_asset = context::find_page_asset;
  // The command handler: false when the name is unknown (the bridge then answers "Command {} not found").
  std::function<bool(BridgeCall&)> dispatch;
  // Where window_state.json lives; nothing: geometry is neither loaded nor saved.
  std::function<std::optional<std::filesystem::path>()> config_dir;
  // Where the tray's images are written (the runtime folder).
  std::filesystem::path image_dir;
  // The tray's "scan" item and what showing the window does to the findings.
  std::function<void()> start_manual_scan;
  std::function<void()> mark_findings_seen;
  // Program path for the log-in start entry.
  std::filesystem::path program_path;
  // "quit" from the tray or the page: default ends the loop, then the process with 0.
  std::function<void()> quit;
  // Opens an address the page may open (the scope is checked before) in the
  // user's program for its scheme; default: the desktop's handler.
  std::function<Result<void>(const std::string&)> open_url;
};

class GtkShell final : public AppShell, public EventSink, public TrayCountsSink {
 public:
  // Needs an initialised GTK on the main thread. `state` may be null (tests
  // of the window alone); then the tray counts and language are not read.
  GtkShell(ShellOptions options, AppState* state, Lang lang);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Builds the tray indicator, its menu and images. Error: the shell's text.
  Result<void> build_tray(Lang lang);
  // Creates the window and its view and loads the start page.
  Result<void> create_main_window();
  // Shows, un-minimises and raises the window.
  void show_main_window();
  // Another start of the program: shows the window, hidden or minimised.
  void second_start();

  // AppShell: hides the window, or minimises it when no tray host is there.
  Result<void> hide_main_window() override;
  void quit() override;
  void relabel_tray_menu(Lang lang) override;
  Result<void> enable_autostart(std::string_view name) override;
  Result<void> disable_autostart(std::string_view name) override;
  std::optional<std::string> read_run_entry(std::string_view name) override;
  AutostartState read_autostart_state(std::string_view name) override;
  Result<void> start_process(const std::vector<std::string>& argv) override;

  // EventSink: the event goes to the page as name and JSON payload arguments.
  void emit(std::string_view name, std::string payload_json) noexcept override;
  // TrayCountsSink
  void set_counts(const BandCounts& counts) noexcept override;
  // A line at the top of the menu names the accounts, and the tooltip says it too.
  void set_scan_failures(const std::vector<ScanFailureDto>& failures) noexcept override;

  // Sets tray image `index` (TrayIconSet order); a repeat of the last one does nothing.
  void set_tray_image(int index);

  // For the tests.
  void* window_widget() const;  // GtkWidget*
  void* web_view() const;       // WebKitWebView*
  std::uint32_t load_failures() const;
  void* tray_item(std::string_view id) const;  // GtkMenuItem*, or null

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // jobs queued on the main loop hold it weakly
};

// Whether a StatusNotifier host (a tray that shows the indicator) is
// registered on the session bus, as the bus last told: the watcher's name
// owner appearing and vanishing, and its answer on appearing and on each of
// its host signals. False without a bus or watcher, and until the first
// answer has come. Main loop only; never blocks. watch_tray_host() starts
// the watch (the shell does, once; later calls do nothing).
void watch_tray_host();
bool tray_host_present();
// Runs `then` with the answer: at once when it is known, else once the
// question under way (a watcher just arrived, or the first look) is answered.
void when_tray_host_known(std::function<void(bool present)> then);

// Runs `fn` on the main loop and returns at once (from any thread).
void on_main_loop(std::function<void()> fn);

}  // namespace bjw::app
