#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stop_token>
#include <thread>

extern char** environ;

namespace bjw {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
  bool make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
  }
};

// Owns the spawn attributes and file actions for the one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// This process's environment with the command's variables set.
std::vector<std::string> child_environment(const ProcessCommand& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::ranges::any_of(command.env, [&](const auto& var) { return var.first == name; });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : command.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds now; closes it at its end or on a read error.
void drain(Fd& pipe, std::string& sink, std::size_t cap) {
  char buf[16384];
  while (pipe.open()) {
    const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = cap > sink.size() ? cap - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      pipe.reset();
    }
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// True once the child has ended; it stays unreaped (a zombie), so its pid
// and process group id cannot be taken by another process meanwhile.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

std::unexpected<ProcessFailure> failure(ProcessError kind, int code = 0) {
  return std::unexpected(ProcessFailure{kind, code});
}

// Starts `command` with standard input from the null device, standard output
// and error to `out_fd` and `err_fd` (the null device for -1), in a process
// group of its own (POSIX_SPAWN_SETPGROUP) or a session of its own
// (POSIX_SPAWN_SETSID), with default signal handling and an empty mask
// whatever this process set for itself.
std::expected<pid_t, ProcessFailure> spawn(const ProcessCommand& command, int out_fd, int err_fd, short group_flag) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, target] : {std::pair{out_fd, STDOUT_FILENO}, std::pair{err_fd, STDERR_FILENO}}) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
  }
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr,
                           static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = pointers(argv_texts), envp = pointers(env_texts);

  pid_t pid = -1;
  const bool search = command.program.find('/') == std::string::npos;
  const int rc =
      search ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
             : ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return failure(rc == ENOENT || rc == ENOTDIR ? ProcessError::not_found : ProcessError::start_failed, rc);
  return pid;
}

}  // namespace

std::string ProcessFailure::text() const {
  switch (kind) {
    case ProcessError::not_found:
      return "Programm nicht gefunden";
    case ProcessError::start_failed:
      return "Programm konnte nicht gestartet werden: " + std::string(std::strerror(code));
    case ProcessError::timed_out:
      return "Zeitüberschreitung";
    case ProcessError::stopped:
      return "abgebrochen";
    case ProcessError::signalled:
      return "durch Signal " + std::to_string(code) + " beendet";
  }
  return "unbekannter Fehler";
}

std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const StopToken& stop) {
  if (stop.stop_requested()) return failure(ProcessError::stopped);
  const auto deadline = std::chrono::steady_clock::now() + command.timeout;

  Pipe out, err;
  if (!out.make() || (command.capture_stderr && !err.make())) return failure(ProcessError::start_failed, errno);
  // A process group of its own, so that a time-out ends everything it started.
  const auto started = spawn(command, out.write_end.get(), err.write_end.get(), POSIX_SPAWN_SETPGROUP);
  out.write_end.reset();
  err.write_end.reset();
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;

  // Ends the whole group; the child itself is reaped by the caller of this.
  auto kill_group = [pid] { ::kill(-pid, SIGKILL); };
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  // Without pidfds (old kernels) the wait below polls every 10 ms.
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop.std_token(), [&wake] {
    const std::uint64_t one = 1;
    if (wake.open() && ::write(wake.get(), &one, sizeof one) < 0) {
      // only a full counter refuses a write, and then a wake-up is already pending
    }
  });

  ProcessOutput result;
  while (true) {
    if (stop.stop_requested()) {
      kill_group();
      reap(pid);
      return failure(ProcessError::stopped);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_group();
      reap(pid);
      return failure(ProcessError::timed_out);
    }
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (!child.open() || !wake.open()) wait_ms = std::min<decltype(wait_ms)>(wait_ms, 10);

    pollfd fds[4];
    nfds_t count = 0;
    for (int fd : {out.read_end.get(), err.read_end.get(), child.get(), wake.get()}) {
      if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    }
    const int ready = ::poll(fds, count, static_cast<int>(std::min<decltype(wait_ms)>(wait_ms, 60'000)));
    if (ready < 0 && errno != EINTR) {
      kill_group();
      reap(pid);
      return failure(ProcessError::start_failed, errno);
    }
    drain(out.read_end, result.out, command.max_output);
    drain(err.read_end, result.err, command.max_output);
    if (has_exited(pid)) break;
  }

  drain(out.read_end, result.out, command.max_output);
  drain(err.read_end, result.err, command.max_output);
  kill_group();  // the leader is a zombie: this reaches only what it left behind
  const int status = reap(pid);
  if (WIFSIGNALED(status)) return failure(ProcessError::signalled, WTERMSIG(status));
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::expected<void, ProcessFailure> start_detached(const ProcessCommand& command) {
  const auto started = spawn(command, -1, -1, POSIX_SPAWN_SETSID);
  if (!started) return std::unexpected(started.error());
  // Nobody waits for it; this thread only collects its exit status so that it
  // leaves no zombie behind.
  std::thread([pid = *started] { reap(pid); }).detach();
  return {};
}

}  // namespace bjw
