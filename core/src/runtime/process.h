#pragma once
// Outside programs, started with argv only, never through a shell: run to
// their end with a time limit, an outside stop and what they printed, or
// started in the background and left running.
//
//   bjw::ProcessCommand command{.program = "nvidia-smi",
//                              .args = {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"}};
//   auto run = bjw::run_process(command, stop);
//   if (!run) { if (run.error().kind == bjw::ProcessError::not_found) ...; }
//   else if (run->exit_code == 0) parse(run->out);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/stop.h"

namespace bjw {

struct ProcessCommand {
  // A name without "/" is looked up on this process's PATH; one with "/" is
  // taken as a path.
  std::string program;
  // The arguments after argv[0] (which is `program`).
  std::vector<std::string> args;
  // Set in the child's copy of this process's environment (replacing a
  // variable of the same name); nothing else changes.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; this process's when absent.
  std::optional<std::filesystem::path> working_dir;
  // From the start; then the child and everything it started are killed.
  std::chrono::milliseconds timeout{std::chrono::seconds{10}};
  // Standard error collected into `err`; otherwise it goes to the null device.
  bool capture_stderr = false;
  // Bytes kept of each stream; the rest is read and dropped, so a chatty
  // child never blocks on a full pipe.
  std::size_t max_output = std::size_t{1} << 20;
};

// A child that ended by itself.
struct ProcessOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

enum class ProcessError : std::uint8_t {
  not_found,     // no such program (or a folder of its path, or the working folder, is missing)
  start_failed,  // it exists but could not be started (rights, format, no pipes)
  timed_out,     // killed at the time limit
  stopped,       // killed because the stop token stopped (or was stopped before the start)
  signalled,     // ended by a signal it did not get from us
};

struct ProcessFailure {
  ProcessError kind = ProcessError::start_failed;
  int code = 0;  // errno for not_found / start_failed, the signal for signalled
  // A short German description, e.g. for a log line.
  std::string text() const;
};

// Starts `command.program` in its own process group and waits for it to end,
// for the time limit or for `stop`, whichever comes first. A non-zero exit
// code is an output, not a failure. When the child ends, whatever is left of
// its process group is killed, so a stray grandchild neither keeps the pipes
// open nor outlives the run; on a time-out or stop the whole group is killed.
// The child is always reaped before this returns. Blocking: call it from a
// worker thread (the blocking pool). Thread-safe.
std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const StopToken& stop = {});

// Starts `command.program` in a session of its own with standard input, output
// and error on the null device, and returns at once: a background server that
// this process neither waits for nor stops (timeout, capture_stderr and
// max_output are not used). Its exit status is collected when it ends, so it
// leaves no zombie. Thread-safe.
std::expected<void, ProcessFailure> start_detached(const ProcessCommand& command);

}  // namespace bjw
