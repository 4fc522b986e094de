// The native shell against real WebKitGTK: a private Xvfb display and D-Bus
// session bus, started by this test process and ended with it. The in-process
// tests serve their own small page with a test dispatcher in front of the real
// one; the second-start tests run the program itself.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "backup/backup_app.h"
#include "command_test_support.h"
#include "commands/hardware_probe.h"
#include "gtk_shell.h"
#include "peer_process.h"
#include "platform/desktop_settings.h"
#include "peer_required.h"
#include "run.h"
#include "runtime/process.h"
#include "shell/tray_icon.h"
#include "stage2/engine_services.h"
#include "test_support.h"
#include "test_places.h"

// Last: X11's macros (True, None, …) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace bjw::places {
extern const char* const program;  // the built program (bjw_places, app/CMakeLists.txt)
}

// Under LeakSanitizer: what WebKit, JavaScriptCore and fontconfig keep for
// the life of the process is theirs, not a leak of the shell.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\n";
}

namespace bjw::app {
namespace {

using namespace std::chrono_literals;
using platform::kPortalPrefersDark;
using platform::kPortalPrefersLight;

std::string g_skip;  // why the display could not be had
test::OwnedProcess* g_xvfb = nullptr;
test::OwnedProcess* g_bus = nullptr;
test::TempDir* g_dir = nullptr;

// Xvfb on a display number it picks itself; an empty text or the reason.
std::string start_xvfb(test::OwnedProcess& xvfb) {
  const std::string display = test::start_reading_fd3(
      xvfb, {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", "-noreset"});
  if (display.empty()) return "Xvfb could not be started (xvfb)";
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return "";
}

class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new test::TempDir("bjw-shell");
    // The web view's stored state (the page's language among it) is this process's own: test
    // processes run side by side, and one that picks a language must not change another's page.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const std::filesystem::path dir = g_dir->path() / name;
      std::filesystem::create_directories(dir);
      ::setenv(name, dir.c_str(), 1);
    }
    g_xvfb = new test::OwnedProcess;
    g_bus = new test::OwnedProcess;
    g_skip = start_xvfb(*g_xvfb);
    if (g_skip.empty()) g_skip = test::start_bus(*g_bus, g_dir->path().string());
    // Only tests turn off WebKit's sandbox: this machine's container cannot nest one.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the private D-Bus
    if (g_skip.empty() && !gtk_init_check(nullptr, nullptr)) g_skip = "GTK cannot open the Xvfb display";
  }
  void TearDown() override {
    delete g_bus;
    delete g_xvfb;
    delete g_dir;
  }
};
[[maybe_unused]] const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

// Runs the main loop until `done` or the limit; false on the limit.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds d) {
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

// The XDG settings portal as far as the colour scheme goes: ReadOne answers
// the scheme set last (1 dark, 2 light), and set() announces a change.
class PortalStandIn : public BusStandIn {
 public:
  explicit PortalStandIn(std::uint32_t scheme)
      : BusStandIn("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kXml, &kVtable) {
    g_scheme = scheme;
  }
  void set(std::uint32_t scheme) {
    g_scheme = scheme;
    emit("org.freedesktop.portal.Settings", "SettingChanged",
         g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)));
  }

 private:
  static constexpr const char* kXml = R"(<node><interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface></node>)";
  static inline std::atomic<std::uint32_t> g_scheme{0};
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(g_scheme.load())));
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }
  static constexpr GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};
};

// What a window manager does with a minimise request (ICCCM WM_CHANGE_STATE to
// Iconic): it unmaps the window, which GDK then reports as iconified.
// Counts the requests for the window.
class MinimiseStandIn {
 public:
  // The request goes to the root window but names the window itself, so GDK
  // hands it to the filters of all windows, not to the root's.
  explicit MinimiseStandIn(GtkWidget* window) : window_(window) {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(nullptr, filter, this);
  }
  ~MinimiseStandIn() { gdk_window_remove_filter(nullptr, filter, this); }
  int requests() const { return requests_; }

 private:
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<MinimiseStandIn*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    GdkWindow* own = gtk_widget_get_window(self->window_);
    if (own == nullptr || event->xclient.window != gdk_x11_window_get_xid(own) ||
        event->xclient.message_type != gdk_x11_get_xatom_by_name("WM_CHANGE_STATE") ||
        event->xclient.data.l[0] != IconicState)
      return GDK_FILTER_CONTINUE;
    ++self->requests_;
    XUnmapWindow(event->xclient.display, event->xclient.window);
    return GDK_FILTER_REMOVE;
  }
  GtkWidget* window_;
  int requests_ = 0;
};

const char* const kTestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>BrenviaJunkwarden</title></head>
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
    shell_ = std::make_unique<GtkShell>(std::move(options), nullptr, kGerman);
    ASSERT_TRUE(shell_->create_main_window());
    ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the test page did not load";
  }
  void TearDown() override { shell_.reset(); }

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
GtkWidget* shown_message_dialog() {
  GtkWidget* box = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) box = GTK_WIDGET(l->data);
  g_list_free(all);
  return box;
}

// Keys as a keyboard gives them to the X server (XTest), into `window` (of this
// or another process), which takes the input focus first: `keys` pressed in
// order (modifiers first), then released in reverse.
void press_keys(Window window, std::initializer_list<KeySym> keys) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
  for (KeySym k : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

Window xid_of(GtkWidget* toplevel) { return GDK_WINDOW_XID(gtk_widget_get_window(toplevel)); }

TEST_F(ShellWebView, VersionAndUnknownCommand) {
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");
  EXPECT_EQ(invoke("'no_such_command'"), "err:Command no_such_command not found");
  EXPECT_EQ(invoke("'Get_app_version'"), "err:Command Get_app_version not found");
}

TEST_F(ShellWebView, PayloadsArriveUnchanged) {
  const std::string nasty = "</script><script>alert(1)</script>\"));' ${x} \xE2\x80\xA8 end";
  const std::string js_text = nlohmann::json(nasty).dump();
  // Page to back end (answered from another thread) and back.
  EXPECT_EQ(invoke("'echo'", "{text: " + js_text + "}"), "ok:" + nlohmann::json({{"text", nasty}}).dump());
  // An ArrayBuffer argument is the bytes payload.
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array([0, 1, 2, 255, 0]).buffer"), "ok:5");
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array(300000).fill(7).buffer"), "ok:300000");
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array(0).buffer"), "ok:0");
  // Back end to page: an event's name and payload are data, never script text.
  shell_->emit("test-event", nlohmann::json({{"text", nasty}}).dump());
  ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__events.length);") == "1"; }, 30s));
  EXPECT_EQ(run_js("return window.__events[0].text;"), nasty);
  EXPECT_EQ(run_js("return String(document.scripts.length);"), "1");  // nothing was spliced into the page
}

TEST_F(ShellWebView, FramesReachNoBridgeAndNavigateNowhere) {
  LoopbackTrap trap;
  const std::string frame_script = R"(
    (async () => {
      const r = { bridge: typeof window.__BJW_BRIDGE__ };
      const channel = window.webkit.messageHandlers.bjw;
      try { r.hello = await channel.postMessage({ k: "hello" }); } catch (e) { r.hello = "threw"; }
      try { r.invoke = await channel.postMessage({ k: "invoke", t: "guess", n: "get_app_version", a: {} }); }
      catch (e) { r.invoke = "threw"; }
      parent.__frame = r;
    })();)";
  run_js("const f = document.createElement('iframe'); f.srcdoc = '<script>' + " + nlohmann::json(frame_script).dump() +
         " + '<\\/script>'; document.body.appendChild(f); return 'ok';");
  ASSERT_TRUE(spin_until([&] { return run_js("return window.__frame ? 'yes' : 'no';") == "yes"; }, 30s));
  EXPECT_EQ(run_js("return window.__frame.bridge;"), "undefined");
  EXPECT_TRUE(run_js("return window.__frame.hello;").starts_with("0")) << run_js("return window.__frame.hello;");
  EXPECT_TRUE(run_js("return window.__frame.invoke;").starts_with("0"));
  EXPECT_TRUE(calls_.empty());  // nothing reached the dispatch

  // A frame's address, a frame's own navigation, a new window and the main
  // frame: none reaches the loopback server.
  run_js("const g = document.createElement('iframe'); g.src = '" + trap.url() +
         "'; document.body.appendChild(g); "
         "const h = document.createElement('iframe'); h.srcdoc = '<script>location.href = \"" + trap.url() +
         "y\";<\\/script>'; document.body.appendChild(h); "
         "window.open('" + trap.url() + "z'); return 'ok';");
  run_js("setTimeout(() => { location.href = '" + trap.url() + "main'; }, 0); return 'ok';");
  spin_for(3000ms);
  EXPECT_EQ(trap.connections(), 0);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), kStartUri);
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");  // the page and its bridge still work
}

// The mail's HTML is shown in a srcdoc frame; any other load of a sub-frame
// (the own page, data:, blob:, a srcdoc frame sent elsewhere) is refused.
TEST_F(ShellWebView, SubFramesLoadOnlySrcdoc) {
  ASSERT_EQ(run_js(R"(
    window.__loaded = [];
    window.addEventListener("message", (e) => window.__loaded.push(String(e.data)));
    const report = (name) => "<script>parent.postMessage('" + name + "', '*')<\/script>";
    const add = (set) => { const f = document.createElement("iframe"); set(f); document.body.appendChild(f); return f; };
    add((f) => { f.srcdoc = report("srcdoc"); });
    add((f) => { f.src = "data:text/html," + encodeURIComponent(report("data")); });
    add((f) => { f.src = URL.createObjectURL(new Blob([report("blob")], { type: "text/html" })); });
    window.__own = add((f) => { f.src = "bjw://app/index.html"; });
    window.__moved = add((f) => { f.srcdoc = "<script>location.href = 'bjw://app/index.html'<\/script>"; });
    return "ok";)"),
            "ok");
  spin_for(3000ms);
  EXPECT_EQ(run_js("return window.__loaded.join(',');"), "srcdoc");
  for (const char* frame : {"__own", "__moved"})
    EXPECT_EQ(run_js(std::string("try { return window.") + frame +
                     ".contentDocument?.getElementById('ready') ? 'loaded' : 'refused'; } catch (e) { return 'refused'; }"),
              "refused")
        << frame;
  EXPECT_STREQ(webkit_web_view_get_uri(view()), kStartUri);
}

// With a tray on the desktop the window hides into it, and a second start shows it again.
TEST_F(ShellWebView, CloseHidesTheWindow) {
  TrayHostStandIn tray;
  ASSERT_TRUE(tray.owns_name());
  ASSERT_TRUE(tray_host_present());
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  ASSERT_TRUE(gtk_widget_get_visible(window));
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(window); }, 10s)) << "not hidden";
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");  // the page lives on behind the hidden window
  shell_->second_start();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); }, 10s)) << "not shown";
  EXPECT_EQ(seen_marks_, 1);  // shown as by the tray: the findings are seen
  ASSERT_TRUE(shell_->hide_main_window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
  shell_->show_main_window();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); }, 10s)) << "not shown";
  ASSERT_TRUE(shell_->hide_main_window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
}

// A desktop without a tray host: closing and hiding (Esc, Esc) minimise the
// window instead, so it stays in the window list, and a second start brings it back.
TEST_F(ShellWebView, WithoutATrayTheWindowIsMinimisedAndASecondStartShowsIt) {
  ASSERT_FALSE(tray_host_present());
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  MinimiseStandIn wm(window);
  auto iconified = [&] {
    GdkWindow* w = gtk_widget_get_window(window);
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  const std::function<void()> hides[] = {[&] { gtk_window_close(GTK_WINDOW(window)); },
                                         [&] { ASSERT_TRUE(shell_->hide_main_window()); }};
  int round = 0;
  for (const auto& hide : hides) {
    SCOPED_TRACE(round == 0 ? "close" : "hide_main_window");
    hide();
    ASSERT_TRUE(spin_until(iconified, 10s)) << "not minimised";
    EXPECT_EQ(wm.requests(), ++round);
    EXPECT_TRUE(gtk_widget_get_visible(window)) << "withdrawn from the window list";
    shell_->second_start();
    ASSERT_TRUE(spin_until([&] { return !iconified() && gtk_widget_get_mapped(window); }, 10s)) << "not shown again";
  }
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");
}

// The page's script dialogs as GTK dialogs: the program's name as title, the
// page's text, buttons in the page's language, the user's answer back to the page.
TEST_F(ShellWebView, ScriptDialogsAreGtkDialogsInThePageLanguage) {
  struct Row {
    const char* call;  // JavaScript run by the page
    Lang lang;
    std::vector<std::string> buttons;  // left to right
    int response;
    const char* prompt_text;  // typed into the field of a prompt, or null
    const char* result;       // what the page got, as JSON
  };
  const Row rows[] = {
      {"alert('Hinweis')", kGerman, {"OK"}, GTK_RESPONSE_OK, nullptr, "null"},
      {"confirm('Link öffnen?')", kGerman, {"Abbrechen", "OK"}, GTK_RESPONSE_OK, nullptr, "true"},
      {"confirm('Supprimer ?')", kFrench, {"Annuler", "OK"}, GTK_RESPONSE_CANCEL, nullptr, "false"},
      {"confirm('¿Borrar?')", kSpanish, {"Cancelar", "Aceptar"}, GTK_RESPONSE_DELETE_EVENT, nullptr, "false"},
      {"prompt('Name?', 'x')", kEnglish, {"Cancel", "OK"}, GTK_RESPONSE_OK, "Anna", "\"Anna\""},
      {"prompt('Nome?', 'x')", kItalian, {"Annulla", "OK"}, GTK_RESPONSE_CANCEL, nullptr, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    shell_->relabel_tray_menu(row.lang);
    // Later than the answer to this script: the dialog holds the page until it is answered.
    run_js(std::string("window.__answer = undefined; setTimeout(() => { window.__answer = JSON.stringify(") + row.call +
           " ?? null); }, 300); return 'ok';");
    GtkWidget* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr; }, 30s)) << "no dialog";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "BrenviaJunkwarden");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(shell_->window_widget()));
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    const std::string call = row.call;
    EXPECT_NE(call.find(text), std::string::npos) << text;
    g_free(text);
    std::vector<std::string> labels;
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK})  // in the order they stand
      if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response))
        labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    EXPECT_EQ(labels, row.buttons);
    if (row.prompt_text != nullptr) {
      GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(box), "bjw-entry"));
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "x");
      gtk_entry_set_text(GTK_ENTRY(entry), row.prompt_text);
    }
    if (row.response == GTK_RESPONSE_DELETE_EVENT) gtk_widget_destroy(box);  // closed by the window manager
    else gtk_dialog_response(GTK_DIALOG(box), row.response);
    ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__answer);") != "undefined"; }, 30s));
    EXPECT_EQ(run_js("return window.__answer;"), row.result);
  }
}

TEST_F(ShellWebView, TrayMenuTextsCountsAndItems) {
  ASSERT_TRUE(shell_->build_tray(kGerman));
  auto label = [&](const char* id) {
    return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(shell_->tray_item(id))));
  };
  EXPECT_EQ(label("open"), "Öffnen");
  EXPECT_EQ(label("risk-green"), "Sauber: 0");
  shell_->relabel_tray_menu(kFrench);  // on the main thread: done when it returns
  EXPECT_EQ(label("open"), "Ouvrir");
  EXPECT_EQ(label("quit"), "Quitter");
  shell_->set_counts(BandCounts{3, 0, 1, 2});  // from any thread: applied on the loop
  ASSERT_TRUE(spin_until([&] { return label("risk-green") == "Propre : 3"; }, 10s));
  EXPECT_EQ(label("risk-red"), "Dangereux : 2");
  // The 26 images are files the indicator shows by name.
  for (int i = 0; i < kTrayImageCount; ++i)
    EXPECT_TRUE(std::filesystem::exists(g_dir->path() / "icons" / fmt::format("bjw-tray-{:02}.png", i))) << i;

  gtk_widget_hide(GTK_WIDGET(shell_->window_widget()));
  gtk_menu_item_activate(GTK_MENU_ITEM(shell_->tray_item("risk-red")));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->window_widget())));
  EXPECT_EQ(seen_marks_, 1);
  gtk_menu_item_activate(GTK_MENU_ITEM(shell_->tray_item("settings")));
  ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__events.length);") == "2"; }, 30s));
  EXPECT_EQ(run_js("return JSON.stringify(window.__events);"), R"([{"view":"mails","riskBand":"Red"},"settings"])");
}

// Accounts whose last check failed: a line at the top of the menu names them
// (in the language), it opens the window, and it goes with the next good read.
TEST_F(ShellWebView, TrayMenuNamesFailedChecks) {
  ASSERT_TRUE(shell_->build_tray(kGerman));
  auto* line = GTK_WIDGET(shell_->tray_item("failed-checks"));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(line));
  shell_->set_scan_failures({{Uuid::new_v4(), "Privat", "IMAP-Login fehlgeschlagen", 1}});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(line) != FALSE; }, 10s));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(line)), "Letzte Prüfung fehlgeschlagen: Privat");
  shell_->relabel_tray_menu(kEnglish);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(line)), "Last check failed: Privat");
  gtk_widget_hide(GTK_WIDGET(shell_->window_widget()));
  gtk_menu_item_activate(GTK_MENU_ITEM(line));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->window_widget())));
  shell_->set_scan_failures({});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(line) == FALSE; }, 10s));
}

// Runs in every frame of the page (a user script, not the page's): the top frame gets
// `__bjwProbe(i)`, which asks the mail frame to scroll its i-th body element into view
// and report the middle of its visible part (for a link: of its first text, where a click
// counts) or null, its link target when the element there is the link's own, the
// frame's address, whether the inline image shows, its link targets, how many
// elements match `uncleaned` and the middles of the mail's own visible text (outside
// links); the frame's offset is added.
constexpr const char* kFrameProbe = R"JS((() => {
  if (window === window.top) {
    window.__bjwProbe = (index, uncleaned) => new Promise((resolve) => {
      const frame = document.querySelector("iframe.mail-content-html");
      if (!frame || !frame.contentWindow) return resolve("none");
      frame.scrollIntoView({ block: "start" });
      const id = Math.random();
      const on = (e) => {
        if (e.source !== frame.contentWindow || !e.data || e.data.bjwProbeAnswer !== id) return;
        removeEventListener("message", on);
        const f = frame.getBoundingClientRect();
        resolve(JSON.stringify({ ...e.data, frame: [f.left + frame.clientLeft, f.top + frame.clientTop, frame.clientWidth, frame.clientHeight] }));
      };
      addEventListener("message", on);
      frame.contentWindow.postMessage({ bjwProbe: id, index, uncleaned }, "*");
      setTimeout(() => resolve("none"), 5000);
    });
    return;
  }
  addEventListener("message", (e) => {
    if (e.source !== parent || !e.data || typeof e.data.bjwProbe !== "number") return;
    const all = [...document.querySelectorAll("body *")];
    const el = all[e.data.index];
    let point = null, link = null;
    if (el) {
      el.scrollIntoView({ block: "center", inline: "center" });
      let r = el.getBoundingClientRect();
      const text = el.hasAttribute("data-href") ? [...el.childNodes].find((n) => n.nodeType === 3 && n.data.trim() !== "") : null;
      if (text) {
        const range = document.createRange();
        range.selectNodeContents(text);
        const first = () => range.getClientRects()[0];
        const t = first();
        if (t) {
          scrollBy(t.left + t.width / 2 - innerWidth / 2, t.top + t.height / 2 - innerHeight / 2);
          r = first();
        }
      }
      const left = Math.max(0, r.left), top = Math.max(0, r.top);
      const right = Math.min(innerWidth, r.right), bottom = Math.min(innerHeight, r.bottom);
      if (right - left >= 1 && bottom - top >= 1) {
        point = [(left + right) / 2, (top + bottom) / 2];
        const hit = document.elementFromPoint(point[0], point[1]);
        if (hit && el.hasAttribute("data-href") && el.contains(hit)) link = el.getAttribute("data-href");
      }
    }
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.data.trim() === "" || n.parentElement.closest("[data-href], style, script")) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const t of range.getClientRects()) {
        if (t.width > 0 && t.height > 0 && t.bottom > 0 && t.top < innerHeight) texts.push([t.left + t.width / 2, t.top + t.height / 2]);
      }
    }
    parent.postMessage({
      bjwProbeAnswer: e.data.bjwProbe, href: location.href, count: all.length, point, link, texts,
      pixel: document.querySelector("img.pixel")?.naturalWidth ?? 0,
      links: [...document.querySelectorAll("[data-href]")].map((a) => a.getAttribute("data-href")),
      uncleaned: document.querySelectorAll(e.data.uncleaned).length,
    }, "*");
  });
})();)JS";

// A pointer event of the window system into the view, at view coordinates: motion,
// then press and release of `button`, as a user's click arrives (`button` 0: the motion alone).
void click_at(GtkWidget* view, double x, double y, guint button) {
  GdkWindow* window = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  static guint32 time = 1000;
  auto send = [&](GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    time += 20;
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.x = x;
      event->motion.y = y;
      event->motion.x_root = ox + x;
      event->motion.y_root = oy + y;
      event->motion.time = time;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = ox + x;
      event->button.y_root = oy + y;
      event->button.button = button;
      event->button.time = time;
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

// The hostile-HTML table of the page tests (tests/chromium/fixtures.mjs, handed over by
// hostile-table.mjs), in the real page in the native window: each row's mail in its
// sandboxed frame, every element in it clicked with the left and the middle button.
class HostileHtmlWindow : public ShellWebView {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) BJW_PEER_UNAVAILABLE(g_skip);
    std::string base = trap_.url();
    base.pop_back();
    auto table = run_process({.program = "node",
                              .args = {std::string(bjw::places::source_dir) + "/apps/desktop/tests/chromium/hostile-table.mjs", base},
                              .timeout = 60s,
                              .capture_stderr = true});
    if (!table) BJW_PEER_UNAVAILABLE("node is missing (nodejs): " + table.error().text());
    ASSERT_EQ(table->exit_code, 0) << table->err;
    table_ = nlohmann::json::parse(table->out);
    ShellWebView::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view());
    WebKitUserScript* probe = webkit_user_script_new(kFrameProbe, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, probe);
    webkit_user_script_unref(probe);
    // The shell's own dialogs give way to a handler that records and answers.
    const gulong shell_dialogs = g_signal_handler_find(
        view(), G_SIGNAL_MATCH_ID, g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
    ASSERT_NE(shell_dialogs, 0u);
    g_signal_handler_disconnect(view(), shell_dialogs);
    g_signal_connect(view(), "script-dialog", G_CALLBACK(on_dialog), &dialogs_);
    policy_signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    policy_hook_ = g_signal_add_emission_hook(policy_signal_, 0, on_policy, &navigations_, nullptr);
  }
  void TearDown() override {
    if (policy_hook_ != 0) g_signal_remove_emission_hook(policy_signal_, policy_hook_);
    ShellWebView::TearDown();
  }

  std::expected<context::PageAsset, std::string> asset(std::string_view path) override {
    return context::find_page_asset(path);
  }
  std::string ready_script() override {
    return "return !window.__stale && document.querySelector('.finding-row') ? 'yes' : 'no';";
  }
  // The fake back end: the page-test answers, the row's mail, null for the rest.
  bool dispatch(BridgeCall& call) override {
    calls_.push_back(call.name);
    nlohmann::json value = nullptr;
    if (call.name == "get_findings") {
      value = nlohmann::json::array({finding_.is_null() ? table_["finding"] : finding_});
    } else if (call.name == "get_message_content") {
      value = {{"body_text", "Text"}, {"body_html", html_}, {"attachments", nlohmann::json::array()}};
    } else if (table_["answers"].contains(call.name)) {
      value = table_["answers"][call.name];
    }
    call.answer(value.dump());
    return true;
  }

  // The links the page asks about before opening; the answer is no.
  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(webkit_script_dialog_get_message(dialog));
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  // Every navigation the view is asked to allow, before the shell decides.
  static gboolean on_policy(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    if (count < 3) return TRUE;
    const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    static_cast<std::vector<std::string>*>(data)->push_back(uri != nullptr ? uri : "");
    return TRUE;
  }

  // The page loaded anew with `row`'s mail in its frame, the frame's content shown and its
  // data: image loaded; the probe's answer for no element, or null (with a failure) when
  // the page or the frame did not show. Clears the calls, dialogs and navigations seen.
  nlohmann::json show_row(const nlohmann::json& row) {
    html_ = row["html"];
    run_js("window.__stale = true; return 'ok';");
    calls_.clear();
    dialogs_.clear();
    navigations_.clear();
    webkit_web_view_reload(view());
    if (!spin_until([&] { return page_ready() && run_js("return typeof window.__bjwProbe;") == "function"; })) {
      ADD_FAILURE() << "the page did not load";
      return nullptr;
    }
    // The list may be drawn after the page is ready: the row's button is clicked once it is there.
    // A busy machine's web process can take long to draw the row: the last answer tells why it failed.
    std::string clicked;
    if (!spin_until(
            [&] {
              clicked = run_js("const row = document.querySelector('.finding-row'); if (!row) return 'no row';"
                               "const b = [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Inhalt');"
                               "if (!b) return 'no button: ' + row.innerText.slice(0, 300); b.click(); return 'yes';");
              return clicked == "yes";
            },
            120s)) {
      ADD_FAILURE() << "no row with its content button: " << clicked;
      return nullptr;
    }
    if (!spin_until([&] {
          return run_js("const b = document.querySelector('.content-view-btn[data-view=html]:not([disabled])');"
                        "if (!b) return 'no'; b.click(); return 'yes';") == "yes";
        })) {
      ADD_FAILURE() << "no HTML view";
      return nullptr;
    }
    nlohmann::json state;
    if (!spin_until([&] {
          state = probe(-1);
          return state.is_object() && state["pixel"] == 1;
        })) {
      ADD_FAILURE() << "the frame did not show, or its data: image did not";
      return nullptr;
    }
    return state;
  }

  // The probe's answer once every pointer event sent so far, and what the frame posted for
  // it, has been handled (for the checks that nothing happened): a last motion over the page,
  // queued behind them, seen by the page; then the probe, whose answer comes after the frame's
  // earlier messages. Null (with a failure) when the page did not see the motion.
  nlohmann::json after_input() {
    const std::string spot = run_js(
        "const w = innerWidth, h = innerHeight;"
        "const spot = [[2, 2], [w - 3, 2], [2, h - 3], [w - 3, h - 3]].find(([x, y]) =>"
        "  !(document.elementFromPoint(x, y) instanceof HTMLIFrameElement));"
        "if (!spot) return '';"
        "window.__moved = '';"
        "if (!window.__movesSeen) {"
        "  window.__movesSeen = true;"
        "  addEventListener('mousemove', (e) => { window.__moved = e.clientX + ',' + e.clientY; }, true);"
        "}"
        "return spot.join(',');");
    double x = 0, y = 0;
    if (std::sscanf(spot.c_str(), "%lf,%lf", &x, &y) != 2) {
      ADD_FAILURE() << "no spot of the page outside the frame: " << spot;
      return nullptr;
    }
    click_at(GTK_WIDGET(view()), x, y, 0);
    if (!spin_until([&] { return run_js("return window.__moved;") == spot; }, 30s)) {
      ADD_FAILURE() << "the page did not see the last motion at " << spot;
      return nullptr;
    }
    return probe(-1);
  }

  // The probe's answer for element `index` (-1: none), or null when the frame did not answer.
  nlohmann::json probe(int index) {
    const std::string text = run_js("return await window.__bjwProbe(" + std::to_string(index) + ", " +
                                    table_["uncleaned"].dump() + ");");
    return text.starts_with("{") ? nlohmann::json::parse(text) : nlohmann::json();
  }

  LoopbackTrap trap_;
  nlohmann::json table_;
  nlohmann::json finding_;  // the listed record; null: the table's yellow one
  std::string html_;
  std::vector<std::string> dialogs_;
  std::vector<std::string> navigations_;
  guint policy_signal_ = 0;
  gulong policy_hook_ = 0;
};

TEST_F(HostileHtmlWindow, NoRequestNoNavigationNoForeignCallDataImagesShow) {
  ASSERT_TRUE(table_["rows"].size() >= 17);
  std::set<std::string> own;
  for (const auto& c : table_["own_commands"]) own.insert(c.get<std::string>());
  GtkWidget* widget = GTK_WIDGET(view());
  int clicked = 0;
  std::size_t links = 0;
  for (const auto& row : table_["rows"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    nlohmann::json state = show_row(row);
    ASSERT_TRUE(state.is_object());
    // The links clicked where a click counts for them: on their own text or drawing.
    std::set<std::string> clicked_links;
    const int count = state["count"];
    for (int i = 0; i < count; ++i) {
      const nlohmann::json at = probe(i);
      if (!at.is_object() || !at["point"].is_array()) continue;
      const double x = at["frame"][0].get<double>() + at["point"][0].get<double>();
      const double y = at["frame"][1].get<double>() + at["point"][1].get<double>();
      click_at(widget, x, y, 1);
      spin_for(30ms);
      click_at(widget, x, y, 2);
      spin_for(30ms);
      ++clicked;
      if (!at["link"].is_string()) continue;
      const std::string link = at["link"];
      clicked_links.insert(link);
      const auto asked = [&] {
        return std::ranges::any_of(dialogs_, [&](const std::string& d) { return d.ends_with("\n\n" + link); });
      };
      // On a busy machine a click now and then goes astray (seen on the tall overlay
      // row, about one run in four): one more left click on the same spot, after which
      // the link must have been offered.
      if (!spin_until(asked, 5s)) {
        click_at(widget, x, y, 1);
        spin_until(asked, 5s);
      }
    }
    state = after_input();
    ASSERT_TRUE(state.is_object()) << "the frame no longer answers";
    EXPECT_EQ(state["href"], "about:srcdoc") << "the frame stays";
    EXPECT_EQ(state["uncleaned"], 0) << "cleaned";
    EXPECT_EQ(trap_.connections(), 0) << "tracker untouched";
    for (const std::string& uri : navigations_)
      EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;
    for (const std::string& c : calls_) EXPECT_TRUE(own.contains(c)) << "foreign call: " << c;
    // The clicks are real: each link clicked on its text went through the page's open
    // action, which asks first (the answer is no), and nothing else was offered.
    std::set<std::string> asked_for;
    for (const std::string& asked : dialogs_) {
      bool known = false;
      for (const auto& link : state["links"]) {
        if (!asked.ends_with("\n\n" + link.get<std::string>())) continue;
        known = true;
        asked_for.insert(link);
      }
      EXPECT_TRUE(known) << "only a cleaned link of the mail is offered: " << asked;
    }
    for (const std::string& link : clicked_links) EXPECT_TRUE(asked_for.contains(link)) << "clicked, not asked: " << link;
    links += clicked_links.size();
  }
  EXPECT_GT(links, 0u);
  EXPECT_GT(clicked, 16);
}

// The mail whose links lie over the whole view: clicks on blank spots of the frame
// offer nothing; a click on a link's text still asks for that link.
TEST_F(HostileHtmlWindow, OverlayMailBlankSpotsOpenNothing) {
  const auto& rows = table_["rows"];
  const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r["name"] == "overlay link"; });
  ASSERT_NE(row, rows.end());
  const nlohmann::json state = show_row(*row);
  ASSERT_TRUE(state.is_object());
  GtkWidget* widget = GTK_WIDGET(view());
  const auto& f = state["frame"];
  // The right part of the view holds no text, only the links' see-through boxes.
  for (const double fx : {0.55, 0.75, 0.95}) {
    for (const double fy : {0.05, 0.5, 0.95}) {
      click_at(widget, f[0].get<double>() + f[2].get<double>() * fx, f[1].get<double>() + f[3].get<double>() * fy, 1);
      spin_for(30ms);
    }
  }
  ASSERT_TRUE(after_input().is_object());
  EXPECT_TRUE(dialogs_.empty()) << "blank spots offered: " << (dialogs_.empty() ? "" : dialogs_.front());
  for (const std::string& uri : navigations_)
    EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;

  const std::string target = table_["overlay_link"];
  const int count = state["count"];
  for (int i = 0; i < count && dialogs_.empty(); ++i) {
    const nlohmann::json at = probe(i);
    if (!at.is_object() || at["link"] != target) continue;
    click_at(widget, at["frame"][0].get<double>() + at["point"][0].get<double>(),
             at["frame"][1].get<double>() + at["point"][1].get<double>(), 1);
    spin_until([&] { return !dialogs_.empty(); }, 10s);
  }
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(dialogs_.front().ends_with("\n\n" + target)) << dialogs_.front();
}

// Links that paint nothing or lie over the mail's text, in a green mail: clicks all over
// the frame and on the mail's own text open nothing unasked; every question names the
// link's host and address, and the answer (no) opens nothing.
TEST_F(HostileHtmlWindow, GreenMailClicksOnBlankSpotsAndTextAskFirst) {
  finding_ = table_["green_finding"];
  const std::string ask = table_["green_ask"];
  ASSERT_GE(table_["click_rows"].size(), 20u);
  GtkWidget* widget = GTK_WIDGET(view());
  for (const auto& row : table_["click_rows"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    const nlohmann::json state = show_row(row);
    ASSERT_TRUE(state.is_object());
    const auto& f = state["frame"];
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 4; ++j)
        points.emplace_back(f[0].get<double>() + f[2].get<double>() * (i + 0.5) / 6,
                            f[1].get<double>() + f[3].get<double>() * (j + 0.5) / 4);
    }
    EXPECT_FALSE(state["texts"].empty()) << "the mail's text shows";
    for (const auto& t : state["texts"])
      points.emplace_back(f[0].get<double>() + t[0].get<double>(), f[1].get<double>() + t[1].get<double>());
    for (const auto& [x, y] : points) {
      click_at(widget, x, y, 1);
      spin_for(20ms);
    }
    // The frame answers a probe only after the clicks' messages, which reach the page in order.
    ASSERT_TRUE(probe(-1).is_object()) << "the frame no longer answers";
    spin_for(200ms);
    for (const std::string& asked : dialogs_) EXPECT_EQ(asked, ask) << "only the question for the link, never a failed open";
    for (const std::string& uri : navigations_)
      EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;
    EXPECT_EQ(trap_.connections(), 0);
  }
}

// --- the page's controls as drawn ---------------------------------------------

// Counts GTK's warnings and criticals while it lives.
class GtkComplaints {
 public:
  GtkComplaints() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                       on_log, this));
  }
  ~GtkComplaints() {
    for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib"};
  static void on_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
    static_cast<GtkComplaints*>(data)->lines_.push_back(std::string(domain ? domain : "") + ": " + message);
  }
  std::vector<guint> ids_;
  std::vector<std::string> lines_;
};

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

double luminance(const Rgb& c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a region of the screen shows: its background (the commonest colour)
// and how far its most distinct drawn colour stands out from it.
struct Looks {
  Rgb background{0, 0, 0};
  double best_contrast = 1;
};

Looks looks_of(GdkPixbuf* shot, int x, int y, int w, int h) {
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

GdkPixbuf* screenshot() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

// Where the pictures go for a look by eye: beside the test binary's run folder.
std::filesystem::path picture_dir() {
  auto dir = std::filesystem::current_path() / "pictures";
  std::filesystem::create_directories(dir);
  return dir;
}

// The real page against a back end that answers nothing (null), in the native window.
class PageControls : public ShellWebView {
 protected:
  std::expected<context::PageAsset, std::string> asset(std::string_view path) override {
    return context::find_page_asset(path);
  }
  std::string ready_script() override {
    return "return document.documentElement.dataset.theme && document.getElementById('lang-select') ? 'yes' : 'no';";
  }
  bool dispatch(BridgeCall& call) override {
    call.answer(call.name == "get_startup_language" ? std::string("\"de\"") : std::string("null"));
    return true;
  }
  void SetUp() override {
    ShellWebView::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Wide enough for the whole header row.
    gtk_window_resize(GTK_WINDOW(shell_->window_widget()), 1200, 800);
    spin_for(500ms);
  }

  // The element's box on the screen (root coordinates).
  GdkRectangle box_of(const std::string& selector) {
    const std::string r = run_js("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                 "); if (!e) return ''; const b = e.getBoundingClientRect();"
                                 "return [b.left, b.top, b.width, b.height].map(Math.round).join(',');");
    GdkRectangle box{0, 0, 0, 0};
    if (std::sscanf(r.c_str(), "%d,%d,%d,%d", &box.x, &box.y, &box.width, &box.height) != 4) return box;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &ox, &oy);
    box.x += ox;
    box.y += oy;
    return box;
  }

  GtkWidget* open_list() {
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(view()));
    GtkWidget* menu = nullptr;
    for (GList* l = menus; l != nullptr; l = l->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) menu = GTK_WIDGET(l->data);
    return menu;
  }
};

// Both themes: the drop-down closed and open, the icon buttons; text and icons
// stand out from their boxes, the boxes and the list follow the page's scheme,
// the list works, and GTK complains of nothing.
TEST_F(PageControls, DropDownsAndIconButtonsReadableInBothSchemes) {
  GtkComplaints complaints;
  const auto dir = picture_dir();
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    const bool dark = theme == "dark";
    run_js("if (document.documentElement.dataset.theme !== '" + theme +
           "') document.getElementById('theme-toggle').click();"
           "document.querySelector('[data-nav=settings]').click();"
           "const panel = document.getElementById('add-account-panel'); panel.hidden = false;"
           "panel.closest('details').open = true; return 'ok';");
    ASSERT_TRUE(spin_until([&] {
      gboolean prefer_dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
      return (prefer_dark != FALSE) == dark;
    }, 20s)) << "the page did not tell its scheme";
    EXPECT_EQ(run_js("return getComputedStyle(document.documentElement).colorScheme;"), theme);
    // No font needed: the icons are pictures, and say what they do.
    for (const char* button : {"#theme-toggle", "#password-toggle-btn"}) {
      SCOPED_TRACE(button);
      EXPECT_EQ(run_js(std::string("const b = document.querySelector('") + button + "');"
                       "const shown = [...b.querySelectorAll('svg')].filter((s) => s.getBoundingClientRect().width > 0);"
                       "return [shown.length, b.textContent.trim() === '', b.title !== '', b.getAttribute('aria-label') === b.title].join();"),
                "1,true,true,true");
    }
    const std::pair<const char*, double> parts[] = {
        {"#lang-select", 4.5}, {"#theme-toggle", 3.0}, {"#protocol-select", 4.5}, {"#password-toggle-btn", 3.0}};
    for (const auto& [selector, least] : parts) {
      SCOPED_TRACE(selector);
      run_js(std::string("document.querySelector('") + selector + "').scrollIntoView({ block: 'center' }); return 'ok';");
      GdkRectangle b = box_of(selector);
      ASSERT_GT(b.width, 0);
      // Inside the border: the box and what is drawn on it, once the view has
      // drawn it (a busy machine may take a while).
      Looks l;
      const std::string picture = (dir / ("controls-" + theme + "-" + (selector + 1) + ".png")).string();
      spin_until([&] {
        spin_for(300ms);
        GdkPixbuf* closed = screenshot();
        gdk_pixbuf_save(closed, picture.c_str(), "png", nullptr, nullptr);
        l = looks_of(closed, b.x + 2, b.y + 2, b.width - 4, b.height - 4);
        g_object_unref(closed);
        return l.best_contrast >= least && (dark ? luminance(l.background) < 0.2 : luminance(l.background) > 0.5);
      }, 20s);
      EXPECT_GE(l.best_contrast, least);
      if (dark) EXPECT_LT(luminance(l.background), 0.2);
      else EXPECT_GT(luminance(l.background), 0.5);
    }
    run_js("document.getElementById('lang-select').scrollIntoView({ block: 'center' }); return 'ok';");
    spin_for(300ms);

    // The list, open under the element, in the same scheme.
    GdkRectangle select = box_of("#lang-select");
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &ox, &oy);
    click_at(GTK_WIDGET(view()), select.x - ox + select.width / 2.0, select.y - oy + select.height / 2.0, 1);
    ASSERT_TRUE(spin_until([&] { return open_list() != nullptr; }, 20s)) << "the list did not open";
    GtkWidget* menu = open_list();
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l != nullptr; l = l->next) labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Deutsch", "English", "Français", "Español", "Italiano"}));
    GdkWindow* list_window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    int lx = 0, ly = 0;
    Looks list;
    spin_until([&] {
      spin_for(300ms);
      GdkPixbuf* open = screenshot();
      gdk_pixbuf_save(open, (dir / ("controls-" + theme + "-open.png")).c_str(), "png", nullptr, nullptr);
      gdk_window_get_origin(list_window, &lx, &ly);
      list = looks_of(open, lx + 2, ly + 2, gdk_window_get_width(list_window) - 4, gdk_window_get_height(list_window) - 4);
      g_object_unref(open);
      return list.best_contrast >= 4.5 && (dark ? luminance(list.background) < 0.2 : luminance(list.background) > 0.5);
    }, 20s);
    EXPECT_GE(list.best_contrast, 4.5);
    if (dark) EXPECT_LT(luminance(list.background), 0.2);
    else EXPECT_GT(luminance(list.background), 0.5);
    EXPECT_GE(ly, select.y + select.height - 2) << "the list opens below the element";

    // Picking an entry sets the element; dismissing the list leaves it.
    const std::string lang = dark ? "English" : "Deutsch";
    items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l != nullptr; l = l->next)
      if (lang == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)))
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(l->data), TRUE);
    g_list_free(items);
    ASSERT_TRUE(spin_until([&] { return open_list() == nullptr; }, 20s));
    const std::string code = dark ? "en" : "de";
    ASSERT_TRUE(spin_until([&] { return run_js("return document.getElementById('lang-select').value;") == code; }, 20s));
    click_at(GTK_WIDGET(view()), select.x - ox + select.width / 2.0, select.y - oy + select.height / 2.0, 1);
    ASSERT_TRUE(spin_until([&] { return open_list() != nullptr; }, 20s));
    gtk_menu_shell_cancel(GTK_MENU_SHELL(open_list()));
    ASSERT_TRUE(spin_until([&] { return open_list() == nullptr; }, 20s));
    spin_for(300ms);
    EXPECT_EQ(run_js("return document.getElementById('lang-select').value;"), code);
  }
  EXPECT_TRUE(complaints.lines().empty()) << complaints.lines().front();
}

// The real page's questions, answered with keys from the keyboard. Every
// question stops a reflex: Enter declines it as Escape does, and only a
// deliberate OK goes on.
class PageQuestions : public PageControls {
 protected:
  bool dispatch(BridgeCall& call) override {
    calls_.push_back(call.name);
    return PageControls::dispatch(call);
  }
  int count(const std::string& name) const { return static_cast<int>(std::ranges::count(calls_, name)); }
};

TEST_F(PageQuestions, EnterAndEscapeDecline) {
  struct Kind {
    const char* name;
    const char* ask;  // starts the page's own road to the question, after this script's answer
    std::function<int()> done;  // what the question guards: how often it happened
  };
  const Kind kinds[] = {
      {"link of a red mail",
       "const m = await import('bjw://app/views/content.js');"
       "setTimeout(() => { window.__q = m.openMailLink({ risk_band: 'Red' }, 'https://example.org/rechnung'); }, 300);",
       [&] { return static_cast<int>(opened_.size()); }},
      {"delete",
       "const m = await import('bjw://app/views/actions.js');"
       "setTimeout(() => { window.__q = m.deleteMail({ account_id: 'a', message_id: '7', subject: 'Rechnung' }); }, 300);",
       [&] { return count("delete_message"); }},
      {"bulk delete",
       "const m = await import('bjw://app/views/actions.js'); const s = await import('bjw://app/views/mails-state.js');"
       "s.mails.selectedMails.add('a:7'); s.mails.selectedMails.add('a:8');"
       "setTimeout(() => { window.__q = m.bulkDeleteSelected(); }, 300);",
       [&] { return count("delete_messages"); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const KeySym key : {XK_Return, XK_KP_Enter, XK_Escape, XK_VoidSymbol}) {  // the last: OK clicked
      SCOPED_TRACE(XKeysymToString(key));
      const int before = kind.done();
      ASSERT_EQ(run_js(std::string(kind.ask) + "return 'ok';"), "ok");
      GtkWidget* box = nullptr;
      ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr && gtk_widget_get_mapped(box); },
                             30s)) << "no question";
      if (key == XK_VoidSymbol) gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)));
      else press_keys(xid_of(box), {key});
      ASSERT_TRUE(spin_until([&] { return shown_message_dialog() == nullptr; }, 30s)) << "the question stays";
      run_js("try { await window.__q; } catch {} return 'ok';");
      EXPECT_EQ(kind.done(), before + (key == XK_VoidSymbol ? 1 : 0));
    }
  }
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/rechnung"});
}

// The page's own question (unsaved settings) keeps its safe answer on Enter too.
TEST_F(PageQuestions, EnterKeepsUnsavedSettings) {
  run_js("document.querySelector('[data-nav=settings]').click();"
         "document.getElementById('whitelist-input').value = 'chef@example.org'; return 'ok';");
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  for (const KeySym key : {XK_Return, XK_Escape}) {
    SCOPED_TRACE(XKeysymToString(key));
    press_keys(xid_of(window), {XK_Escape});  // leaving the settings asks
    ASSERT_TRUE(spin_until([&] { return run_js("return String(document.getElementById('unsaved-modal').hidden);") == "false"; }, 30s));
    press_keys(xid_of(window), {key});
    ASSERT_TRUE(spin_until([&] { return run_js("return String(document.getElementById('unsaved-modal').hidden);") == "true"; }, 30s));
    EXPECT_EQ(run_js("return document.querySelector('section.active').dataset.view;"), "settings");
    EXPECT_EQ(run_js("return document.getElementById('whitelist-input').value;"), "chef@example.org");
  }
}

// The desktop's colour scheme from the settings portal, at the page's start
// and when the portal announces a change, while the page has no choice of its own.
class PageDesktopScheme : public PageControls {
 protected:
  PortalStandIn portal_{kPortalPrefersDark};
};

TEST_F(PageDesktopScheme, FollowsThePortal) {
  ASSERT_TRUE(portal_.owns_name());
  auto theme = [&] { return run_js("return document.documentElement.dataset.theme;"); };
  // Earlier tests of this process may have chosen a theme: without one the page asks the desktop.
  run_js("localStorage.removeItem('brenviajunkwarden.theme'); location.reload(); return 'ok';");
  ASSERT_TRUE(spin_until([&] { return page_ready() && run_js("return String(window.__BJW_BRIDGE__ != null);") == "true"; }));
  ASSERT_TRUE(spin_until([&] { return theme() == "dark"; }, 30s)) << theme();
  portal_.set(kPortalPrefersLight);
  EXPECT_TRUE(spin_until([&] { return theme() == "light"; }, 30s)) << theme();
  portal_.set(kPortalPrefersDark);
  EXPECT_TRUE(spin_until([&] { return theme() == "dark"; }, 30s)) << theme();
  EXPECT_EQ(run_js("return String(localStorage.getItem('brenviajunkwarden.theme'));"), "null");
}

// What set-up gives the commands and the scans (needs no display): the backup
// commands answer, the commands and engines ask the same hardware probe, and
// account scans end with the update check.
TEST(SetUpWiring, BackupAnswersAndEnginesShareTheProbe) {
  test::CommandHarness h;
  const std::string missing = (h.scan.tmp.path() / "fehlt.bjwbak").string();
  EXPECT_EQ(h.call("export_settings_encrypted", {{"path", missing}, {"passphrase", "Sommer-Regen"}}).text,
            kNotAvailableText);
  EXPECT_EQ(h.call("find_previous_backup").text, kNotAvailableText);

  MainGpuCell cell;
  HardwareProbe probe(h.pool, {[] { return std::uint64_t{12345}; }, [] { return std::optional<GpuInfoDto>{}; }}, cell);
  BackEnd built = build_back_end({.state = *h.scan.state,
                                  .storage = h.scan.storage,
                                  .events = h.scan.events,
                                  .tray = h.scan.tray,
                                  .shell = h.shell,
                                  .clock = h.scan.clock,
                                  .mail = h.scan.mail,
                                  .folders = h.folders,
                                  .pool = h.pool,
                                  .probe = probe,
                                  .update = make_update_service(platform::UpdaterConfig{})});
  auto call = [&](std::string name, nlohmann::json args = nlohmann::json::object()) {
    test::PendingCall pending(std::move(name), std::move(args));
    EXPECT_TRUE(dispatch_command(*built.commands, pending.call));
    return pending.wait();
  };
  EXPECT_EQ(call("export_settings_encrypted", {{"path", missing}, {"passphrase", "abc"}}).text,
            "backup:passphrase_too_short");
  EXPECT_EQ(call("find_previous_backup").text, "null");
  EXPECT_EQ(&built.commands->app, built.app.get());
  ASSERT_TRUE(built.app->engines);
  EXPECT_EQ(built.app->engines->detect_hardware().total_ram_mb, 12345u);
  EXPECT_EQ(built.commands->detect_hardware().total_ram_mb, 12345u);
  // The backup import restarts the update scheduler; account scans end with the update check.
  ASSERT_TRUE(built.commands->backup);
  EXPECT_TRUE(built.commands->backup->restart_update_scheduler);
  EXPECT_TRUE(built.app->after_scan);
}

// The program itself, in folders of its own.
class ShellProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) BJW_PEER_UNAVAILABLE(g_skip);
    for (const char* d : {"run", "config", "home"}) std::filesystem::create_directories(dir_.path() / d);
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"HOME", (dir_.path() / "home").string()},
            {"SPDLOG_LEVEL", "off"}};
  }
  std::filesystem::path socket() const {
    return dir_.path() / "run" / "com.quenmoor.brenviajunkwarden" / "instance.sock";
  }
  // Runs the program to its end (60 s at most); its exit code, or -1.
  int run_program(bool with_display) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
      if (!with_display) ::unsetenv("DISPLAY");
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(bjw::places::program, bjw::places::program, "--second", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // Starts the first instance (in `cwd` when given) and waits for its instance socket.
  void start_first(test::OwnedProcess& first, const std::string& cwd = {}) {
    std::vector<std::string> command = {"env"};
    if (!cwd.empty()) command.insert(command.end(), {"-C", cwd});
    for (const auto& [k, v] : env()) command.push_back(k + "=" + v);
    command.push_back(bjw::places::program);
    ASSERT_TRUE(first.start(command, ""));
    for (int i = 0; i < 600 && !std::filesystem::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(std::filesystem::exists(socket())) << "the first instance did not come up";
    ASSERT_TRUE(first.running());
  }
  test::TempDir dir_{"bjw-program"};
};

// The top-level window of another process titled with the program's name, or 0.
// Windows may vanish while they are read: their X errors are ignored.
Window find_program_window(::Display* x);
Window program_window(::Display* x) {
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  const Window found = find_program_window(x);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return found;
}
Window find_program_window(::Display* x) {
  Window root = 0, parent = 0, found = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
  const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
    const bool titled = std::string(name) == "BrenviaJunkwarden";
    XFree(name);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    if (titled && XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                     &rest, &data) == Success && data != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) != ::getpid()) found = children[i];
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool viewable(::Display* x, Window w) {
  XWindowAttributes attributes;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  const bool mapped = XGetWindowAttributes(x, w, &attributes) != 0 && attributes.map_state == IsViewable;
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return mapped;
}

// The program's window once it is shown (60 s at most), or 0.
Window shown_program_window(::Display* x) {
  Window window = 0;
  for (int i = 0; i < 600 && (window == 0 || !viewable(x, window)); ++i) {
    std::this_thread::sleep_for(100ms);
    window = program_window(x);
  }
  return window != 0 && viewable(x, window) ? window : 0;
}

bool becomes(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The commonest colour inside the window now (its page's background once drawn).
Rgb window_background(::Display* x, Window w) {
  int rx = 0, ry = 0;
  Window child = 0;
  XWindowAttributes a{};
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  const bool ok = XGetWindowAttributes(x, w, &a) != 0 && XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (!ok) return {};
  GdkPixbuf* shot = screenshot();
  const Looks l = looks_of(shot, rx, ry, a.width, a.height);
  g_object_unref(shot);
  return l.background;
}

constexpr Rgb kDarkPage{0x0a, 0x0f, 0x12}, kLightPage{0xf4, 0xf6, 0xf7};  // --bg of the two themes

// No tray host on the bus: the user minimised the window (as a window manager
// does it, unmapped), and starting the program again shows it.
TEST_F(ShellProgram, WithoutATrayASecondStartShowsTheMinimisedWindow) {
  test::OwnedProcess first;
  start_first(first);
  if (HasFatalFailure()) return;
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window window = shown_program_window(x);
  ASSERT_NE(window, 0u) << "the first instance shows no window";
  XUnmapWindow(x, window);
  XSync(x, False);
  ASSERT_FALSE(viewable(x, window));

  EXPECT_EQ(run_program(true), 0);
  bool shown = false;
  for (int i = 0; i < 300 && !(shown = viewable(x, window)); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shown) << "the second start did not bring the window back";
  EXPECT_TRUE(first.running());
}

// A tray host on the bus: the close button hides the window into the tray
// (as a window manager asks it, WM_DELETE_WINDOW), and starting the program
// again shows it, as the launcher's click is meant to.
TEST_F(ShellProgram, WithATrayASecondStartShowsTheHiddenWindow) {
  TrayHostStandIn tray;
  ASSERT_TRUE(tray.owns_name());
  test::OwnedProcess first;
  start_first(first);
  if (HasFatalFailure()) return;
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window window = shown_program_window(x);
  ASSERT_NE(window, 0u) << "the first instance shows no window";
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &close);
  XSync(x, False);
  ASSERT_TRUE(becomes([&] { return !viewable(x, window); })) << "close did not hide the window";

  EXPECT_EQ(run_program(true), 0);
  EXPECT_TRUE(becomes([&] { return viewable(x, window); })) << "the second start left the window hidden";
  EXPECT_TRUE(first.running());
}

// No tray host: Ctrl+Q in the window ends the program, cleanly (exit code 0).
TEST_F(ShellProgram, WithoutATrayCtrlQQuits) {
  test::OwnedProcess first;
  start_first(first);
  if (HasFatalFailure()) return;
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window window = shown_program_window(x);
  ASSERT_NE(window, 0u) << "the first instance shows no window";
  ASSERT_TRUE(becomes([&] {
    const Rgb bg = window_background(x, window);
    return bg == kLightPage || bg == kDarkPage;
  }, 60s)) << "the page is not drawn";
  // Until the page has wired its keys a press may go unheard: pressed again each second.
  EXPECT_TRUE(becomes([&] {
    press_keys(window, {XK_Control_L, XK_q});
    return becomes([&] { return !first.running(); }, 1s);
  })) << "Ctrl+Q did not end the program";
  EXPECT_EQ(first.end_text(), "exit code 0");
}

// A fresh home (no choice stored) takes the desktop's colour scheme as GTK
// has it from the user's settings.ini (no settings portal on this bus).
TEST_F(ShellProgram, AFreshHomeStartsInTheDesktopsScheme) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const auto ini = dir_.path() / "config" / "gtk-3.0" / "settings.ini";
    std::filesystem::create_directories(ini.parent_path());
    test::write_file(ini.string(), std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (dark ? "true" : "false") + "\n");
    test::OwnedProcess first;
    start_first(first);
    if (HasFatalFailure()) return;
    ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window window = shown_program_window(x);
    ASSERT_NE(window, 0u) << "the first instance shows no window";
    const Rgb want = dark ? kDarkPage : kLightPage;
    Rgb seen{};
    EXPECT_TRUE(becomes([&] { return (seen = window_background(x, window)) == want; }, 60s))
        << "background " << seen.r << "," << seen.g << "," << seen.b;
    first.stop();
    std::filesystem::remove(socket());  // the next start_first waits for the next instance's
  }
}

TEST_F(ShellProgram, SecondStartEndsWithZeroAndTheFirstRunsOn) {
  test::OwnedProcess first;
  start_first(first);
  if (HasFatalFailure()) return;

  EXPECT_EQ(run_program(true), 0);  // it ends by itself (run_program gives up after 60 s)
  EXPECT_TRUE(first.running());

  // With its socket gone the first cannot be told, and the second still ends.
  std::filesystem::remove(socket());
  EXPECT_EQ(run_program(true), 0);
  EXPECT_TRUE(first.running());
}

// The processes below `root` (WebKit's among them), from /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1) parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, up] : parent) {
    for (pid_t p = up; p > 1; p = parent.contains(p) ? parent[p] : 0)
      if (p == root) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// What the .env file sets (the model server's key among it) stays in the
// program: the web view's processes, which render hostile mail, inherit none of it.
TEST_F(ShellProgram, WebKitProcessesInheritNoSecretOfTheDotEnvFile) {
  const std::string secret = "geheimer-schluessel-4711";
  test::write_file(dir_.path() / "home" / ".env", "LEMONADE_API_KEY=" + secret + "\nBJW_TEST_SECRET=" + secret + "\n");
  test::OwnedProcess first;
  start_first(first, (dir_.path() / "home").string());
  if (HasFatalFailure()) return;
  std::vector<pid_t> webkit;
  for (int i = 0; i < 600 && webkit.size() < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    webkit.clear();
    for (const pid_t pid : descendants(first.pid()))
      if (test::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline").contains("WebKit"))
        webkit.push_back(pid);
  }
  ASSERT_GE(webkit.size(), 2u) << "the web view's processes did not start";
  for (const pid_t pid : webkit) {
    const std::string environ = test::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "environ");
    EXPECT_FALSE(environ.empty()) << pid;
    EXPECT_FALSE(environ.contains(secret)) << pid;
    EXPECT_FALSE(environ.contains("LEMONADE_API_KEY")) << pid;
  }
  EXPECT_TRUE(first.running());
}

TEST_F(ShellProgram, WithoutADisplayItSaysWhyAndFails) { EXPECT_EQ(run_program(false), 1); }

}  // namespace
}  // namespace bjw::app
