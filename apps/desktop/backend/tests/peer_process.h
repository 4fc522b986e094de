#pragma once
// Peer processes of the tests: a child in its own process group that the
// kernel kills with the test process, and a private D-Bus session bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace bjw::test {

// A peer process of this test process: in its own process group, standard
// input from `input` (or the null device), output on the null device except
// fd 3 when `fd3` is given. The kernel kills it when this process dies.
class OwnedProcess {
 public:
  OwnedProcess() = default;
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;
  ~OwnedProcess() { stop(); }

  bool start(std::vector<std::string> args, const std::string& input, int fd3 = -1) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    if (pid_ == 0) {  // only async-signal-safe calls from here on
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::dup2(in[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
      if (fd3 >= 0 && (fd3 == 3 ? ::fcntl(3, F_SETFD, 0) : ::dup2(fd3, 3)) < 0) ::_exit(127);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so the group exists before any stop()
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return true;
  }

  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // How it ended, once running() said it has: 127 when it could not be run.
  std::string end_text() const {
    if (WIFEXITED(status_)) return "exit code " + std::to_string(WEXITSTATUS(status_));
    return "signal " + std::to_string(WTERMSIG(status_));
  }

  // SIGTERM to the group, SIGKILL after five seconds; waits for the end.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Starts `args` and answers the first line it writes to its fd 3 (empty when
// it could not start or wrote none): a bus address, a display number.
inline std::string start_reading_fd3(OwnedProcess& process, std::vector<std::string> args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  const bool started = process.start(std::move(args), "", out[1]);
  ::close(out[1]);
  std::string line;
  char c;
  while (started && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  return line;
}

// The private session bus: no service folders, so nothing is started on demand.
inline constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts dbus-daemon and sets DBUS_SESSION_BUS_ADDRESS; an empty text or the reason.
inline std::string start_bus(OwnedProcess& bus, const std::string& dir) {
  std::string config = kBusConfig;
  config.replace(config.find("@DIR@"), 5, dir);
  test::write_file(dir + "/bus.conf", config);
  const std::string address = start_reading_fd3(
      bus, {"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile", "--print-address=3"});
  if (address.empty()) return "dbus-daemon could not be started (dbus)";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return "";
}

}  // namespace bjw::test
