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

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "backup/backup_app.h"
#include "command_test_support.h"
#include "commands/hardware_probe.h"
#include "gtk_shell.h"
#include "peer_process.h"
#include "peer_required.h"
#include "run.h"
#include "shell/tray_icon.h"
#include "stage2/engine_services.h"
#include "test_support.h"

// Under LeakSanitizer: what WebKit, JavaScriptCore and fontconfig keep for
// the life of the process is theirs, not a leak of the shell.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\n";
}

namespace bjw::app {
namespace {

using namespace std::chrono_literals;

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
    options.find_asset = [](std::string_view path) -> std::expected<context::PageAsset, std::string> {
      if (path == "/index.html") return context::PageAsset{kTestPage, "text/html; charset=utf-8"};
      return std::unexpected(std::string("nicht gefunden"));
    };
    options.dispatch = [this](BridgeCall& call) { return dispatch(call); };
    options.image_dir = g_dir->path() / "icons";
    options.mark_findings_seen = [this] { ++seen_marks_; };
    shell_ = std::make_unique<GtkShell>(std::move(options), nullptr, kGerman);
    ASSERT_TRUE(shell_->create_main_window());
    ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the test page did not load";
  }
  void TearDown() override { shell_.reset(); }

  // Two test commands in front of the real dispatch (on a test environment).
  bool dispatch(BridgeCall& call) {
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
           run_js("return document.getElementById('ready') ? 'yes' : 'no';", 10s) == "yes";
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
};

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

TEST_F(ShellWebView, CloseHidesTheWindow) {
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  ASSERT_TRUE(gtk_widget_get_visible(window));
  gtk_window_close(GTK_WINDOW(window));
  spin_for(300ms);
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");  // the page lives on behind the hidden window
  shell_->show_main_window();
  spin_for(100ms);
  EXPECT_TRUE(gtk_widget_get_visible(window));
  ASSERT_TRUE(shell_->hide_main_window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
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

// What set-up gives the commands and the scans (needs no display): the backup
// commands answer, and the commands and engines ask the same hardware probe.
TEST(SetUpWiring, BackupAnswersAndEnginesShareTheProbe) {
  test::CommandHarness h;
  const std::string missing = (h.scan.tmp.path() / "fehlt.bjwbak").string();
  EXPECT_EQ(h.call("export_settings_encrypted", {{"path", missing}, {"passphrase", "Sommer-Regen"}}).text,
            kNotAvailableText);
  EXPECT_EQ(h.call("find_previous_backup").text, kNotAvailableText);

  MainGpuCell cell;
  HardwareProbe probe(h.pool, {[] { return std::uint64_t{12345}; }, [] { return std::optional<GpuInfoDto>{}; }}, cell);
  wire_back_end(h.env, h.scan.app, probe);
  EXPECT_EQ(h.call("export_settings_encrypted", {{"path", missing}, {"passphrase", "abc"}}).text,
            "backup:passphrase_too_short");
  EXPECT_EQ(h.call("find_previous_backup").text, "null");
  ASSERT_TRUE(h.scan.app->engines);
  EXPECT_EQ(h.scan.app->engines->detect_hardware().total_ram_mb, 12345u);
  EXPECT_EQ(h.env.detect_hardware().total_ram_mb, 12345u);
  // The backup import restarts the update scheduler; account scans end with the update check.
  EXPECT_TRUE(h.env.backup->restart_update_scheduler);
  EXPECT_TRUE(h.scan.app->after_scan);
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
      ::execl(BJW_PROGRAM, BJW_PROGRAM, "--second", nullptr);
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
  test::TempDir dir_{"bjw-program"};
};

TEST_F(ShellProgram, SecondStartEndsWithZeroAndTheFirstRunsOn) {
  test::OwnedProcess first;
  std::vector<std::string> command = {"env"};
  for (const auto& [k, v] : env()) command.push_back(k + "=" + v);
  command.push_back(BJW_PROGRAM);
  ASSERT_TRUE(first.start(command, ""));
  for (int i = 0; i < 600 && !std::filesystem::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(std::filesystem::exists(socket())) << "the first instance did not come up";
  ASSERT_TRUE(first.running());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_program(true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(first.running());

  // With its socket gone the first cannot be told, and the second still ends.
  std::filesystem::remove(socket());
  EXPECT_EQ(run_program(true), 0);
  EXPECT_TRUE(first.running());
}

TEST_F(ShellProgram, WithoutADisplayItSaysWhyAndFails) { EXPECT_EQ(run_program(false), 1); }

}  // namespace
}  // namespace bjw::app
