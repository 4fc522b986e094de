#pragma once
// What the Xvfb tests of the shell share: the private display and session bus
// (set up once by the environment in shell_test_support.cpp), waits on the main
// loop, a loopback trap, a tray host on the bus, pointer and key events as the
// window system gives them, looks of the screen, and the ShellWebView fixture:
// the shell with a page and a dispatcher of the test's own.
// Include it last. The project headers of these tests come in here, before X11's
// macros (True, None, …) that would clash with their names: in a unity batch a
// file also sees what the files before it included.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup_app.h"
#include "command_test_support.h"
#include "commands/hardware_probe.h"
#include "gtk_shell.h"
#include "peer_process.h"
#include "peer_required.h"
#include "platform/desktop_settings.h"
#include "run.h"
#include "runtime/process.h"
#include "shell/tray_icon.h"
#include "stage2/engine_services.h"
#include "test_places.h"
#include "test_support.h"

// Last: X11's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace bjw::places {
extern const char* const program;  // the built program (bjw_places, app/CMakeLists.txt)
}

namespace bjw::app {

using namespace std::chrono_literals;

extern std::string g_skip;    // why the display could not be had
extern test::TempDir* g_dir;  // the process's own folder: XDG data and cache, the bus, the tray's images

// The processes below `root` (WebKit's among them), from /proc; a process that
// ends while the table is read is left out.
std::vector<pid_t> descendants(pid_t root);
// The file name of the program a process runs (empty once it has ended).
std::string program_name(pid_t pid);

// Runs the main loop until `done` or the limit; false on the limit.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  spin_until([&] { return std::chrono::steady_clock::now() > end; });
}

// A listening socket on 127.0.0.1 that only counts who connects.
class LoopbackTrap {
 public:
  LoopbackTrap() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::listen(fd_, 8);
    socklen_t len = sizeof addr;
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackTrap() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int connections() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return count_;
      ++count_;
      ::close(c);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int count_ = 0;
};

// A service on the private session bus: one object under a well-known name, on
// a bus connection and thread of its own (so it answers while the test waits),
// for the object's life.
class BusStandIn {
 public:
  BusStandIn(const char* name, const char* path, const char* xml, const GDBusInterfaceVTable* vtable)
      : name_(name), path_(path), xml_(xml), vtable_(vtable) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~BusStandIn() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }
  // Sends `signal` of `interface` from the object with `parameters` (floating).
  void emit(const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path_, interface, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_, nullptr);
    if (bus_ != nullptr) {
      g_dbus_connection_register_object(bus_, path_, node->interfaces[0], vtable_, nullptr, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      guint32 code = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      owned_ = code == 1;  // the primary owner
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_one();
    if (bus_ != nullptr) g_main_loop_run(loop_);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const char* name_;
  const char* path_;
  const char* xml_;
  const GDBusInterfaceVTable* vtable_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
};

// A desktop's tray as the shell sees it: a StatusNotifier watcher that says a
// host is registered.
class TrayHostStandIn : public BusStandIn {
 public:
  TrayHostStandIn() : BusStandIn("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml, &kVtable) {}

 private:
  static constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface></node>)";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
  static constexpr GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};
};

inline constexpr const char* kTestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>BrenviaJunkwarden</title></head>
<body><p id="ready">ready</p>
<script>
window.__events = [];
window.__BJW_BRIDGE__.listen("test-event", (p) => window.__events.push(p));
window.__BJW_BRIDGE__.listen("navigate", (p) => window.__events.push(p));
</script></body></html>)";

class ShellWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) BJW_PEER_UNAVAILABLE(g_skip);
    ShellOptions options;
    options.find_asset = [this](std::string_view path) { return asset(path); };
    options.dispatch = [this](BridgeCall& call) { return dispatch(call); };
    options.image_dir = g_dir->path() / "icons";
    options.mark_findings_seen = [this] { ++seen_marks_; };
    options.open_url = [this](const std::string& url) {
      opened_.push_back(url);
      return Result<void>{};
    };
    adjust_options(options);
    shell_ = std::make_unique<GtkShell>(std::move(options), nullptr, kGerman);
    ASSERT_TRUE(shell_->create_main_window());
    ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the test page did not load";
  }
  void TearDown() override { shell_.reset(); }

  // What a fixture changes in the shell's options before the shell is made.
  virtual void adjust_options(ShellOptions&) {}
  virtual std::expected<context::PageAsset, std::string> asset(std::string_view path) {
    if (path == "/index.html") return context::PageAsset{kTestPage, "text/html; charset=utf-8"};
    return std::unexpected(std::string("nicht gefunden"));
  }
  // The page's own test of being ready (an async function body answering "yes").
  virtual std::string ready_script() { return "return document.getElementById('ready') ? 'yes' : 'no';"; }

  // Two test commands in front of the real dispatch (on a test environment).
  virtual bool dispatch(BridgeCall& call) {
    calls_.push_back(call.name);
    if (call.name == "echo") {
      // Answered from another thread, as task commands are.
      std::thread([answer = call.answer, args = call.args_json] { answer(args); }).detach();
      return true;
    }
    if (call.name == "bytes_length") {
      call.answer(call.bytes ? std::to_string(call.bytes->size()) : std::string("null"));
      return true;
    }
    return dispatch_bridge_call(commands_.env, call);
  }

  WebKitWebView* view() { return WEBKIT_WEB_VIEW(shell_->web_view()); }

  bool page_ready() {
    const char* uri = webkit_web_view_get_uri(view());
    return uri != nullptr && std::string(uri) == kStartUri && !webkit_web_view_is_loading(view()) &&
           run_js(ready_script(), 10s) == "yes";
  }

  // The awaited result of `body` (an async function body) as text, or "<error: …>".
  std::string run_js(const std::string& body, std::chrono::seconds limit = 30s) {
    struct Out {
      bool done = false;
      std::string text;
    };
    auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          Out& o = **held;
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          if (value == nullptr) {
            o.text = std::string("<error: ") + (error != nullptr ? error->message : "?") + ">";
            if (error != nullptr) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            o.text = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          o.done = true;
        },
        new std::shared_ptr<Out>(out));
    if (!spin_until([&] { return out->done; }, limit)) return "<time-out>";
    return out->text;
  }

  // invoke() through the page's bridge: "ok:" + JSON of the value, or "err:" + the text.
  std::string invoke(const std::string& name, const std::string& args_js = "{}") {
    return run_js("try { return 'ok:' + JSON.stringify(await window.__BJW_BRIDGE__.invoke(" + name + ", " + args_js +
                  ")); } catch (e) { return 'err:' + String(e); }");
  }

  std::unique_ptr<GtkShell> shell_;
  std::vector<std::string> calls_;
  test::CommandHarness commands_;
  int seen_marks_ = 0;
  std::vector<std::string> opened_;  // addresses the page had opened
};

// The page's script dialog now shown, or null.
inline GtkWidget* shown_message_dialog() {
  GtkWidget* box = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) box = GTK_WIDGET(l->data);
  g_list_free(all);
  return box;
}

// Runs `x_calls` (given this process's display connection) on windows of another
// process, which may end at any moment: the X errors its vanished windows raise
// (BadWindow) are ignored instead of ending this process, and the calls' own results
// say what they could read. Answers what `x_calls` answers.
template <typename XCalls>
auto on_foreign_windows(XCalls&& x_calls) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  struct Pop {
    ::Display* x;
    ~Pop() {
      XSync(x, False);
      gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
  } pop{x};
  return x_calls(x);
}

// Keys as a keyboard gives them to the X server (XTest), into `window` (of this
// or another process), which takes the input focus first: `keys` pressed in
// order (modifiers first), then released in reverse.
inline void press_keys(Window window, std::initializer_list<KeySym> keys) {
  on_foreign_windows([&](::Display* x) {
    XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
    for (KeySym k : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
  });
}

inline Window xid_of(GtkWidget* toplevel) { return GDK_WINDOW_XID(gtk_widget_get_window(toplevel)); }

// A pointer event of the window system into the view, at view coordinates: motion,
// then press and release of `button`, as a user's click arrives (`button` 0: the motion alone).
inline void click_at(GtkWidget* view, double x, double y, guint button) {
  GdkWindow* window = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  static guint32 time = 1000;
  auto send = [&](GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    time += 20;
    // Motion and button events carry the same place fields under different types.
    auto place = [&](auto& e) {
      e.window = GDK_WINDOW(g_object_ref(window));
      e.x = x;
      e.y = y;
      e.x_root = ox + x;
      e.y_root = oy + y;
      e.time = time;
    };
    if (type == GDK_MOTION_NOTIFY) {
      place(event->motion);
    } else {
      place(event->button);
      event->button.button = button;
      if (type == GDK_BUTTON_RELEASE) event->button.state = button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON2_MASK;
    }
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  send(GDK_MOTION_NOTIFY);
  if (button == 0) return;
  send(GDK_BUTTON_PRESS);
  send(GDK_BUTTON_RELEASE);
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline double luminance(const Rgb& c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

inline double contrast(const Rgb& a, const Rgb& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a region of the screen shows: its background (the commonest colour)
// and how far its most distinct drawn colour stands out from it.
struct Looks {
  Rgb background{0, 0, 0};
  double best_contrast = 1;
};

inline Looks looks_of(GdkPixbuf* shot, int x, int y, int w, int h) {
  const int W = gdk_pixbuf_get_width(shot), H = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  std::map<int, int> counts;
  std::vector<Rgb> seen;
  for (int j = std::max(0, y); j < std::min(H, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(W, x + w); ++i) {
      const guchar* p = px + j * stride + i * channels;
      const Rgb c{p[0], p[1], p[2]};
      if (counts[(c.r << 16) | (c.g << 8) | c.b]++ == 0) seen.push_back(c);
    }
  Looks out;
  int most = 0;
  for (const auto& [key, n] : counts)
    if (n > most) {
      most = n;
      out.background = Rgb{key >> 16, (key >> 8) & 255, key & 255};
    }
  // The contrast reached by at least 8 pixels: an icon's thin strokes count, stray pixels do not.
  std::vector<std::pair<double, int>> by_contrast;
  for (const Rgb& c : seen) by_contrast.emplace_back(contrast(c, out.background), counts[(c.r << 16) | (c.g << 8) | c.b]);
  std::sort(by_contrast.rbegin(), by_contrast.rend());
  int pixels = 0;
  for (const auto& [ratio, n] : by_contrast) {
    pixels += n;
    if (pixels >= 8) {
      out.best_contrast = ratio;
      break;
    }
  }
  return out;
}

inline GdkPixbuf* screenshot() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

}  // namespace bjw::app
