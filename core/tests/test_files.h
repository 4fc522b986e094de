#pragma once
// File helpers of the tests: whole writes (parent folders created), whole
// reads, sparse files of a given size, and the files of other processes in /proc.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace bjw::test {

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of `size` bytes that takes no disk space beyond its first bytes,
// `head` (by default the start of a GGUF model file).
inline void write_sparse(const std::filesystem::path& p, std::uintmax_t size, const std::string& head = "GGUF") {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << head.substr(0, size);
  std::filesystem::resize_file(p, size);
}

inline bool process_ended(pid_t pid);

// A file of another process, /proc/<pid>/<name> (stat, cmdline, environ, status,
// task/<tid>/children…), opened now and read later. That process may end at any
// moment: before the open (the file is missing), between the open and the read
// (the read fails with "No such process"), or it is a zombie, whose cmdline and
// environ read empty. Each of these reads as nothing, an answer of its own ("gone"),
// never as a failure; any other error (EACCES…) throws, a fault of the test itself.
// (Not std::ifstream: its read error surfaces as an exception from inside the stream.)
class ProcessFile {
 public:
  ProcessFile(pid_t pid, std::string_view name) : pid_(pid), path_(std::filesystem::path("/proc") / std::to_string(pid) / name) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && !gone_error(errno)) throw std::system_error(errno, std::generic_category(), path_.string());
  }
  ProcessFile(const ProcessFile&) = delete;
  ProcessFile& operator=(const ProcessFile&) = delete;
  ~ProcessFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The whole text, or nothing once the process is gone.
  std::optional<std::string> read() {
    if (fd_ < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        if (gone_error(errno)) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), path_.string());
      }
    }
    // Empty may be an ended process (a zombie's cmdline and environ, or one reaped since the
    // open); its stat is never empty.
    if (text.empty() && path_.filename() != "stat" && process_ended(pid_)) return std::nullopt;
    return text;
  }

 private:
  static bool gone_error(int error) { return error == ENOENT || error == ESRCH; }

  pid_t pid_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Whether the process has ended: gone, or a zombie that its parent has not reaped yet.
inline bool process_ended(pid_t pid) {
  const std::optional<std::string> stat = ProcessFile(pid, "stat").read();
  // The command name may hold blanks and parentheses: the state follows the last ')'.
  const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

// The text of /proc/<pid>/<name>, or nothing when that process is gone (see ProcessFile).
inline std::optional<std::string> read_process_file(pid_t pid, std::string_view name) {
  return ProcessFile(pid, name).read();
}

}  // namespace bjw::test
