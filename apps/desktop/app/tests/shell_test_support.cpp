// The private display and session bus of the Xvfb tests, started by the test
// process before the first test and ended with it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell_test_support.h"

// Under LeakSanitizer: what WebKit, JavaScriptCore and fontconfig keep for
// the life of the process is theirs, not a leak of the shell.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libfontconfig.so\n";
}

namespace bjw::app {

std::string g_skip;
test::TempDir* g_dir = nullptr;

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<std::string> stat = test::read_process_file(std::stoi(name), "stat");
    const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &ppid) == 1) parent[std::stoi(name)] = ppid;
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

std::string program_name(pid_t pid) {
  const std::optional<std::string> cmdline = test::read_process_file(pid, "cmdline");
  return cmdline ? std::filesystem::path(cmdline->substr(0, cmdline->find('\0'))).filename().string() : "";
}

namespace {

test::OwnedProcess* g_xvfb = nullptr;
test::OwnedProcess* g_bus = nullptr;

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

}  // namespace
}  // namespace bjw::app
