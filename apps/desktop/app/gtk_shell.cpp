// The shell's state and what its parts share: the main-loop jobs, the
// program's icon as a pixbuf, the shell's language, and the shell operations
// that are neither window, bridge, page nor tray.
#include "gtk_shell.h"

#include <chrono>
#include <future>
#include <thread>

#include "context/app_context.h"
#include "gtk_shell_private.h"
#include "runtime/process.h"
#include "shell/autostart.h"
#include "storage/state.h"

namespace bjw::app {
namespace {

const std::thread::id kNoThread{};
std::thread::id g_main_thread = kNoThread;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

struct DelayedJob {
  std::function<void()> fn;
};

}  // namespace

void on_main_loop(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(fn)), free_job);
}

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

void on_main_loop_after(guint ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        static_cast<DelayedJob*>(data)->fn();
        return G_SOURCE_REMOVE;
      },
      new DelayedJob{std::move(fn)}, [](gpointer data) { delete static_cast<DelayedJob*>(data); });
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

Lang GtkShell::Impl::state_lang() const { return state != nullptr ? state->language.copy() : lang.load(); }

GtkShell::GtkShell(ShellOptions options, AppState* state, Lang lang) : impl_(std::make_shared<Impl>()) {
  g_main_thread = std::this_thread::get_id();
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->state = state;
  impl_->lang = lang;
  impl_->weak_self = impl_;
  watch_tray_host();
  // A retry loads the start page, never the current (possibly foreign) one.
  impl_->load_watch = std::make_unique<LoadWatch>([weak = impl_->weak_self] {
    on_main_loop_after(750, [weak] {
      if (auto impl = weak.lock()) impl->load_start_page();
    });
  });
}

GtkShell::~GtkShell() {
  if (impl_->theme_name_handler != 0) g_signal_handler_disconnect(gtk_settings_get_default(), impl_->theme_name_handler);
  impl_->portal_watch.reset();
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  impl_->window = nullptr;  // a job that still holds the state finds nothing to touch
  impl_->crash_box = nullptr;  // went with the window
  impl_->view = nullptr;
  impl_->context = nullptr;
  impl_->indicator = nullptr;
  impl_->items.clear();
}

Result<void> GtkShell::enable_autostart(std::string_view name) {
  return enable_autostart_entry(name, impl_->options.program_path);
}
Result<void> GtkShell::disable_autostart(std::string_view) { return disable_autostart_entry(); }
std::optional<std::string> GtkShell::read_run_entry(std::string_view name) { return bjw::read_run_entry(name); }
AutostartState GtkShell::read_autostart_state(std::string_view name) { return bjw::read_autostart_state(name); }

Result<void> GtkShell::start_process(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(Error(ErrorCode::program_not_started).with_cause(Error(ErrorCode::no_program)));
  ProcessCommand command{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (auto started = start_detached(command); !started)
    return std::unexpected(Error(ErrorCode::program_not_started).with_cause(started.error().text()));
  return {};
}

void* GtkShell::window_widget() const { return impl_->window; }
void* GtkShell::web_view() const { return impl_->view; }
std::uint32_t GtkShell::load_failures() const { return impl_->load_watch->attempts(); }
void* GtkShell::tray_item(std::string_view id) const {
  auto it = impl_->items.find(id);
  return it != impl_->items.end() ? it->second : nullptr;
}

}  // namespace bjw::app
