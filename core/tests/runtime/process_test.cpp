/*
 * Runs real child processes to check how run_process collects their output and tells apart the
 * ways a run can fail, and how start_detached leaves a program behind. Scripts write their process
 * ids into a scratch folder, and the tests read them back to see whether those processes have
 * really ended. The last test checks the helpers for reading another process's files, on which
 * gone() and ends() rest. Real time is involved throughout, so the helpers poll with a bound
 * instead of expecting an immediate result.
 */
#include "runtime/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "test_files.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A temporary folder owned by one test. Copying is barred because the first copy destroyed would
// delete the folder under the other.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "bjw-process-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as empty, which lets pid_from poll before the script has
// created it.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProcessCommand sh(std::string script) { return ProcessCommand{.program = "sh", .args = {"-c", std::move(script)}}; }

// A process that is gone or a zombie no longer runs; ends() waits (up to
// 10 s of real time) for the kernel and the reaper of orphans to catch up.
bool gone(pid_t pid) { return test::process_ended(pid); }
bool ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The pid that a script wrote into `file`, waiting for the write.
pid_t pid_from(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = read_all(file);
    // The final newline shows that the number is complete; without this check a partly written pid
    // could be taken for a real one.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(RunProcess, CollectsOutputAndExitCodeWithArgvAsGiven) {
  // Spaces, `$HOME` and backticks arrive untouched, which shows that no shell stands between the
  // caller and the program.
  auto run = run_process({.program = "printf", .args = {"%s|%s", "a b", "$HOME;`x`"}});
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "a b|$HOME;`x`");

  // A non-zero exit code is still a completed run: the caller gets the code and the output, not an
  // error.
  auto failed = run_process(sh("echo partial; echo oops >&2; exit 3"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->out, "partial\n");
  EXPECT_EQ(failed->err, "") << "standard error goes to the null device unless asked for";

  ProcessCommand both = sh("echo oops >&2");
  both.capture_stderr = true;
  auto captured = run_process(both);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->err, "oops\n");
}

TEST(RunProcess, InputIsTheNullDeviceAndEnvironmentAndFolderAreSet) {
  // With no arguments cat copies standard input. It ends at once with nothing, where an inherited
  // terminal would keep it waiting.
  auto input = run_process({.program = "cat"});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->exit_code, 0);
  EXPECT_EQ(input->out, "");

  ScratchDir dir;
  // HOME is printed next to the new variable to show that `env` adds to the inherited environment
  // and does not replace it.
  ProcessCommand command = sh("printf '%s|%s|' \"$BJW_PROCESS_TEST\" \"$HOME\"; pwd");
  command.env = {{"BJW_PROCESS_TEST", "a b;c"}};
  command.working_dir = dir.path();
  auto run = run_process(command);
  ASSERT_TRUE(run);
  const char* home = std::getenv("HOME");
  // canonical resolves symbolic links, so a temporary folder reached through a link compares equal
  // to the path pwd reports.
  EXPECT_EQ(run->out, "a b;c|" + std::string(home ? home : "") + "|" + fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, NotFoundIsToldApartFromOtherStartFailures) {
  ScratchDir dir;
  const fs::path plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  ::chmod(plain.c_str(), 0644);

  struct Row {
    std::string program;
    ProcessError want;
  };
  // A missing name, file or parent folder counts as not found. A file without execute permission
  // and a folder do exist, so they are start failures.
  const Row rows[] = {
      {"bjw-no-such-program-for-tests", ProcessError::not_found},
      {(dir.path() / "missing").string(), ProcessError::not_found},
      {(dir.path() / "no-folder" / "x").string(), ProcessError::not_found},
      {plain.string(), ProcessError::start_failed},
      {dir.path().string(), ProcessError::start_failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    auto run = run_process({.program = row.program});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, row.want);
  }
}

TEST(RunProcess, TimeOutKillsTheChildAndWhatItStarted) {
  ScratchDir dir;
  const fs::path pids = dir.path() / "pids";
  // `$$` is the shell and `$!` the background sleep. The final wait keeps the shell alive, so the
  // time-out meets both processes and both must end.
  ProcessCommand command = sh("sleep 30 & echo $$ $! > '" + pids.string() + "'; echo started; wait");
  command.timeout = 300ms;
  auto run = run_process(command);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ProcessError::timed_out);
  std::istringstream written(read_all(pids));
  pid_t shell = -1, sleeper = -1;
  written >> shell >> sleeper;
  if (sleeper > 0) {  // a slow machine may reach the time-out before the script wrote them
    EXPECT_TRUE(ends(shell));
    EXPECT_TRUE(ends(sleeper));
  }
}

TEST(RunProcess, AStrayGrandchildNeitherHoldsTheRunNorOutlivesIt) {
  ScratchDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // The shell exits at once, but the sleep inherits its output pipe. A reader that waited for end
  // of file would hang for 30 s, so the run must end with the shell and kill what is left.
  auto run = run_process(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo done"));
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->out, "done\n");
  EXPECT_TRUE(ends(pid_from(pid_file)));
}

TEST(RunProcess, StopEndsTheRunBeforeOrDuringIt) {
  std::stop_source early;
  // The stop comes before the call, so the result must be `stopped` even though the script would
  // finish quickly.
  early.request_stop();
  auto before = run_process(sh("echo never"), StopToken::make(real_clock(), early.get_token()));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind, ProcessError::stopped);

  ScratchDir dir;
  const fs::path pid_file = dir.path() / "pid";
  std::stop_source source;
  std::jthread stopper([&] {
    pid_from(pid_file);  // once the child runs
    source.request_stop();
  });
  // exec lets the sleep take over the shell's pid, so the number in the file names the process the
  // stop must end. The 60 s time-out lies beyond the 30 s sleep and cannot be what ends the run.
  ProcessCommand command = sh("echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  command.timeout = 60s;
  auto during = run_process(command, StopToken::make(real_clock(), source.get_token()));
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind, ProcessError::stopped);
  EXPECT_TRUE(ends(pid_from(pid_file)));
}

TEST(RunProcess, OutputBeyondTheCapIsDroppedWithoutBlockingTheChild) {
  // Three million bytes are far more than a pipe holds. If reading ended at the cap of 1000, head
  // would block on its write; exit code 0 shows that the surplus was read and thrown away.
  ProcessCommand command{.program = "head", .args = {"-c", "3000000", "/dev/zero"}};
  command.max_output = 1000;
  auto run = run_process(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, std::string(1000, '\0'));
}

TEST(RunProcess, ASignalThatEndsTheChildIsAFailure) {
  auto run = run_process(sh("kill -TERM $$"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ProcessError::signalled);
  // For a signalled child, `code` holds the signal number, not an exit code.
  EXPECT_EQ(run.error().code, SIGTERM);
}

TEST(StartDetached, LeavesTheProgramRunningInItsOwnSessionAndFolder) {
  ScratchDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // The pid is written last, so once pid_from returns, `info` and `sid` are complete. Their
  // relative names also place them in the working folder, where the checks look.
  ProcessCommand command = sh("echo \"$(pwd) $BJW_PROCESS_TEST\" > info; ps -o sid= -p $$ > sid; echo $$ > '" +
                              pid_file.string() + "'; exec sleep 30");
  command.env = {{"BJW_PROCESS_TEST", "set"}};
  command.working_dir = dir.path();
  ASSERT_TRUE(start_detached(command));
  const pid_t pid = pid_from(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(gone(pid)) << "still running after the call returned";
  EXPECT_EQ(read_all(dir.path() / "info"), fs::canonical(dir.path()).string() + " set\n");
  // The leader of a session has a session id equal to its own pid. stol skips the blanks ps may
  // put in front.
  EXPECT_EQ(std::stol(read_all(dir.path() / "sid")), pid) << "a session of its own";
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(ends(pid));

  auto missing = start_detached({.program = "bjw-no-such-program-for-tests"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProcessError::not_found);
}

// The files of another process read as "gone", never as a failure, however the
// process ends around the read: before the open, between the open and the read
// (reaped), or a zombie not yet reaped.
TEST(ProcessFiles, AProcessEndingAtAnyMomentReadsAsGone) {
  enum class End { never, before_open, between_open_and_read, zombie_before_open };
  // A zombie has lost its memory, so its cmdline and environ count as gone. `stat` has no zombie
  // row, because Linux still serves that file until the process is reaped.
  const struct {
    const char* file;
    End end;
    bool read;
  } cases[] = {
      {"cmdline", End::never, true},
      {"environ", End::never, true},
      {"stat", End::never, true},
      {"cmdline", End::before_open, false},
      {"environ", End::before_open, false},
      {"stat", End::before_open, false},
      {"cmdline", End::between_open_and_read, false},
      {"environ", End::between_open_and_read, false},
      {"stat", End::between_open_and_read, false},
      {"status", End::between_open_and_read, false},
      {"cmdline", End::zombie_before_open, false},
      {"environ", End::zombie_before_open, false},
  };
  for (const auto& c : cases) {
    // Indexed by the value of End, so the order must follow the enum.
    constexpr const char* kEnds[] = {"still running", "ended before the open", "ended between open and read",
                                     "a zombie before the open"};
    SCOPED_TRACE(std::string(c.file) + ", " + kEnds[static_cast<int>(c.end)]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test runner, or the remaining tests would run twice. It
    // sleeps until it is killed.
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // Kills the child and waits until it is dead. With WNOWAIT the exit status stays uncollected
    // and the child remains a zombie; otherwise it is reaped and its /proc entry disappears.
    const auto end = [&](bool reap) {
      ::kill(pid, SIGKILL);
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | (reap ? 0 : WNOWAIT));
    };
    if (c.end == End::before_open) end(true);
    if (c.end == End::zombie_before_open) end(false);
    // The file is opened here and read further down, which makes room for the child to end in
    // between.
    test::ProcessFile file(pid, c.file);
    if (c.end == End::between_open_and_read) end(true);
    const std::optional<std::string> text = file.read();
    EXPECT_EQ(text.has_value(), c.read);
    if (text) {
      EXPECT_FALSE(text->empty());
    }
    EXPECT_EQ(test::process_ended(pid), c.end != End::never);
    // Reaps the children that are still alive or were left as zombies, so no case leaves a process
    // behind for the next.
    if (c.end == End::never || c.end == End::zombie_before_open) end(true);
  }
}

}  // namespace
}  // namespace bjw
