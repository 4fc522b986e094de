// The program itself under Xvfb, in folders of its own: the second start, the
// window hidden or minimised and shown again, Ctrl+Q, the desktop's colour
// scheme at the first start, and what its web processes inherit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell_test_support.h"

namespace bjw::app {
namespace {

// Whether `done` holds within `limit`: the state of another process (a socket,
// an X window, its end), which gives this one no event to wait on, is asked every 100 ms.
bool becomes(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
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
  // Runs the program to its end (60 s at most); its exit code, or -1. `extra`
  // adds to the environment, in `cwd` when given, standard output and error into `out`.
  int run_program(bool with_display, const std::vector<std::pair<std::string, std::string>>& extra = {},
                  const std::filesystem::path& cwd = {}, const std::filesystem::path& out = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
      for (const auto& [k, v] : extra) ::setenv(k.c_str(), v.c_str(), 1);
      if (!with_display) ::unsetenv("DISPLAY");
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      const int sink = out.empty() ? ::open("/dev/null", O_WRONLY) : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(sink, 1);
      ::dup2(sink, 2);
      ::execl(bjw::places::program, bjw::places::program, "--second", nullptr);
      ::_exit(127);
    }
    int status = 0;
    if (becomes([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    ASSERT_TRUE(becomes([&] { return std::filesystem::exists(socket()); }, 60s)) << "the first instance did not come up";
    ASSERT_TRUE(first.running());
  }
  // Starts the first instance and answers its window once shown, or 0 (a failure).
  Window start_shown(test::OwnedProcess& first);
  test::TempDir dir_{"bjw-program"};
};

// The top-level window of another process titled with the program's name, or 0.
// Windows may vanish while they are read.
Window find_program_window(::Display* x);
Window program_window() { return on_foreign_windows(find_program_window); }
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

bool viewable(Window w) {
  return on_foreign_windows([&](::Display* x) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x, w, &attributes) != 0 && attributes.map_state == IsViewable;
  });
}

// The program's window once it is shown (60 s at most), or 0.
Window shown_program_window() {
  Window window = 0;
  return becomes([&] { return (window = program_window()) != 0 && viewable(window); }, 60s) ? window : 0;
}

Window ShellProgram::start_shown(test::OwnedProcess& first) {
  start_first(first);
  if (HasFatalFailure()) return 0;
  const Window window = shown_program_window();
  if (window == 0) ADD_FAILURE() << "the first instance shows no window";
  return window;
}

// The commonest colour inside the window now (its page's background once drawn).
Rgb window_background(Window w) {
  int rx = 0, ry = 0;
  Window child = 0;
  XWindowAttributes a{};
  const bool ok = on_foreign_windows([&](::Display* x) {
    return XGetWindowAttributes(x, w, &a) != 0 && XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  });
  if (!ok) return {};
  GdkPixbuf* shot = screenshot();
  const Looks l = looks_of(shot, rx, ry, a.width, a.height);
  g_object_unref(shot);
  return l.background;
}

constexpr Rgb kDarkPage{0x0a, 0x0f, 0x12}, kLightPage{0xf4, 0xf6, 0xf7};  // --bg of the two themes

// The share of the window's pixels in `colour`: the page's background need not be the
// colour seen most (the light theme's white panels and fields may cover more of it).
double share_of(Window w, Rgb colour) {
  int rx = 0, ry = 0;
  Window child = 0;
  XWindowAttributes a{};
  const bool ok = on_foreign_windows([&](::Display* x) {
    return XGetWindowAttributes(x, w, &a) != 0 && XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  });
  if (!ok || a.width <= 0 || a.height <= 0) return 0;
  GdkPixbuf* shot = screenshot();
  const int W = gdk_pixbuf_get_width(shot), H = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  long same = 0, all = 0;
  for (int j = std::max(0, ry); j < std::min(H, ry + a.height); ++j)
    for (int i = std::max(0, rx); i < std::min(W, rx + a.width); ++i, ++all) {
      const guchar* p = px + j * stride + i * channels;
      same += Rgb{p[0], p[1], p[2]} == colour;
    }
  g_object_unref(shot);
  return all == 0 ? 0 : static_cast<double>(same) / static_cast<double>(all);
}

// No tray host on the bus: the user minimised the window (as a window manager
// does it, unmapped), and starting the program again shows it.
TEST_F(ShellProgram, WithoutATrayASecondStartShowsTheMinimisedWindow) {
  test::OwnedProcess first;
  const Window window = start_shown(first);
  if (window == 0) return;
  on_foreign_windows([&](::Display* x) { XUnmapWindow(x, window); });
  ASSERT_FALSE(viewable(window));

  EXPECT_EQ(run_program(true), 0);
  EXPECT_TRUE(becomes([&] { return viewable(window); })) << "the second start did not bring the window back";
  EXPECT_TRUE(first.running());
}

// A tray host on the bus: the close button hides the window into the tray
// (as a window manager asks it, WM_DELETE_WINDOW), and starting the program
// again shows it, as the launcher's click is meant to.
TEST_F(ShellProgram, WithATrayASecondStartShowsTheHiddenWindow) {
  TrayHostStandIn tray;
  ASSERT_TRUE(tray.owns_name());
  test::OwnedProcess first;
  const Window window = start_shown(first);
  if (window == 0) return;
  on_foreign_windows([&](::Display* x) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &close);
  });
  ASSERT_TRUE(becomes([&] { return !viewable(window); })) << "close did not hide the window";

  EXPECT_EQ(run_program(true), 0);
  EXPECT_TRUE(becomes([&] { return viewable(window); })) << "the second start left the window hidden";
  EXPECT_TRUE(first.running());
}

// No tray host: Ctrl+Q in the window ends the program, cleanly (exit code 0).
TEST_F(ShellProgram, WithoutATrayCtrlQQuits) {
  test::OwnedProcess first;
  const Window window = start_shown(first);
  if (window == 0) return;
  ASSERT_TRUE(becomes([&] {
    const Rgb bg = window_background(window);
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
    const Window window = start_shown(first);
    if (window == 0) return;
    const Rgb want = dark ? kDarkPage : kLightPage, other = dark ? kLightPage : kDarkPage;
    double wanted = 0, unwanted = 0;
    EXPECT_TRUE(becomes([&] {
      wanted = share_of(window, want);
      unwanted = share_of(window, other);
      return wanted >= 0.1 && unwanted == 0;
    }, 60s)) << "the theme's background covers " << wanted << " of the window, the other's " << unwanted;
    first.stop();
    std::filesystem::remove(socket());  // the next start_first waits for the next instance's
    // The X server drops the ended program's window once it has seen its connection
    // close; until then the next round would find that window instead of the new one.
    ASSERT_TRUE(becomes([] { return program_window() == 0; })) << "the ended program's window stays";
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

// What the .env file sets (the model server's key among it) stays in the
// program: the web view's processes, which render hostile mail, inherit none of it.
// A process may end at any moment (WebKit ends spare ones): one of each kind must be
// read whole, the others are read while they run.
TEST_F(ShellProgram, WebKitProcessesInheritNoSecretOfTheDotEnvFile) {
  const std::string secret = "geheimer-schluessel-4711";
  test::write_file(dir_.path() / "home" / ".env", "LEMONADE_API_KEY=" + secret + "\nBJW_TEST_SECRET=" + secret + "\n");
  test::OwnedProcess first;
  start_first(first, (dir_.path() / "home").string());
  if (HasFatalFailure()) return;
  const std::set<std::string> kinds = {"WebKitWebProcess", "WebKitNetworkProcess"};
  std::map<pid_t, std::pair<std::string, std::string>> read;  // pid -> kind, environment
  std::set<std::string> kinds_read;
  const bool all_read = becomes([&] {
    for (const pid_t pid : descendants(first.pid())) {
      if (read.contains(pid)) continue;
      const std::string kind = program_name(pid);
      if (!kind.starts_with("WebKit")) continue;
      const std::optional<std::string> environment = test::read_process_file(pid, "environ");
      if (!environment) continue;  // it ended in between; another of its kind is looked for
      read[pid] = {kind, *environment};
      kinds_read.insert(kind);
    }
    return std::includes(kinds_read.begin(), kinds_read.end(), kinds.begin(), kinds.end());
  }, 60s);
  std::string seen;
  for (const std::string& kind : kinds_read) seen += " " + kind;
  ASSERT_TRUE(all_read) << "the web view's processes were not read; read:" << seen;
  for (const auto& [pid, what] : read) {
    const auto& [kind, environment] = what;
    SCOPED_TRACE(kind + " " + std::to_string(pid));
    EXPECT_FALSE(environment.empty());
    EXPECT_FALSE(environment.contains(secret));
    EXPECT_FALSE(environment.contains("LEMONADE_API_KEY"));
  }
  EXPECT_TRUE(first.running());
}

TEST_F(ShellProgram, WithoutADisplayItSaysWhyAndFails) { EXPECT_EQ(run_program(false), 1); }

// Crash dumps hold the account passwords: a .env file in the folder the program
// starts from cannot keep them on (the warnings' level shows that it was ignored),
// only the real environment can, and then the program says so on standard error
// at every start, with the log switched off too (the log alone writes to standard
// output).
TEST_F(ShellProgram, OnlyTheEnvironmentKeepsCrashDumpsOnAndThenItSaysSo) {
  const std::filesystem::path home = dir_.path() / "home", said_file = dir_.path() / "said.txt";
  const std::string notice = "BJW_KEEP_CORE_DUMPS=1: Speicherabbilder bei einem Absturz bleiben an";
  const std::string ignored = ".env: Variable BJW_KEEP_CORE_DUMPS ignoriert";
  test::write_file(home / ".env", "BJW_KEEP_CORE_DUMPS=1\n");
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    bool kept;
  };
  for (const Row& row : {Row{"the .env file alone, warnings logged", {{"SPDLOG_LEVEL", "warn"}}, false},
                         Row{"the environment, log off", {{"BJW_KEEP_CORE_DUMPS", "1"}}, true},
                         Row{"the environment, default level", {{"BJW_KEEP_CORE_DUMPS", "1"}, {"SPDLOG_LEVEL", ""}}, true}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_program(false, row.extra, home, said_file), 1);
    const std::string said = test::read_file(said_file);
    EXPECT_EQ(said.find(notice) != std::string::npos, row.kept) << said;
    EXPECT_EQ(said.find(ignored) != std::string::npos, !row.kept) << said;
    EXPECT_NE(said.find("grafische Sitzung"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace bjw::app
