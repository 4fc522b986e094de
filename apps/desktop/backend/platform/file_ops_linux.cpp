/*
 * Implements the file operations directly on Linux system calls, because they depend on flags and
 * on fsync calls that the standard library does not offer. Content is written and fsynced first,
 * then the name is put in place, then the folder is fsynced so that the name survives a crash as
 * well. Fd closes descriptors on every return path, write_fully deals with partial writes, and
 * numbered supplies the candidate names for both free-name functions. Failures are reported
 * through errno, so os_error has to run before any cleanup call that could change it.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_ops.h"

namespace bjw::platform {
namespace {

// Bounds both free-name loops: `base` and `base-1` to `base-999` are tried, then the call fails
// with the text for EEXIST.
constexpr int max_free_name_tries = 1000;

Error os_error() { return Error(std::strerror(errno)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Marks the descriptor as closed so the destructor does not close the number again, which
  // another thread may have been given by then. The result is returned because close can report a
  // write error.
  int close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// write may accept only part of the data: if 60 of 100 bytes go out, the loop continues with the
// remaining 40. An interrupted call is repeated. Empty input succeeds without a write.
bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> fsync_folder(const std::filesystem::path& file) {
  // Takes the path of a file and syncs the folder holding it. A bare name such as "a.txt" has an
  // empty parent, which open would reject, hence ".".
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok() || ::fsync(dir.get()) != 0) return std::unexpected(os_error());
  return {};
}

std::filesystem::path numbered(const std::filesystem::path& base, int n) {
  if (n == 0) return base;
  auto p = base;
  // `+=` appends to the text without adding a path separator, and the number goes after the
  // extension: "a.db" with 2 becomes "a.db-2".
  p += "-" + std::to_string(n);
  return p;
}

}  // namespace

Result<Presence> query_presence(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as present: its name is taken.
  if (::lstat(path.c_str(), &st) == 0) return Presence::Present;
  if (errno == ENOENT || errno == ENOTDIR) return Presence::Absent;
  return std::unexpected(os_error());
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return std::unexpected(os_error());
  std::string out;
  struct stat st {};
  // The size only saves reallocations. The loop below reads to the end of the file whatever size
  // was reported.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_regular_file_at_most(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::unexpected(os_error());
  struct stat st {};
  // Type and size are taken from the open descriptor, not the path, so they describe the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error());
  if (!S_ISREG(st.st_mode)) return fail(ErrorCode::not_regular_file);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes)
    return fail(ErrorCode::file_too_big, {std::to_string(size), std::to_string(max_bytes)});
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::unexpected(os_error());
    if (n == 0) break;
    // The size check above covers only the moment of opening. With a limit of 100000, a file of
    // 60000 bytes passes it; if 50000 more arrive while reading, the sum of 110000 fails here
    // before they are appended.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)  // grew while being read
      return fail(ErrorCode::file_grew, {std::to_string(max_bytes)});
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The stack buffer still holds file content after the last append. Unlike a plain memset,
  // sodium_memzero is not optimised away.
  sodium_memzero(buf, sizeof buf);
  return out;
}

std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                          const std::filesystem::path& pattern,
                                                          std::string_view bytes) {
  // An empty function converts to false, so the check step is skipped.
  return replace_file_atomically_checked(target, pattern, bytes, {});
}

std::expected<void, ReplaceError> replace_file_atomically_checked(const std::filesystem::path& target,
                                                                  const std::filesystem::path& pattern,
                                                                  std::string_view bytes, const TempFileCheck& check) {
  // mkostemps needs the six X directly before a suffix of known length: "findings.tmp" becomes
  // "findings.XXXXXX.tmp" with a suffix length of 4.
  const std::string extension = pattern.extension().string();
  std::string name = (pattern.parent_path() / pattern.stem()).string() + ".XXXXXX" + extension;
  std::filesystem::path temp = pattern;
  auto failed = [&](bool at_rename, bool created = true) {
    // Taken before the unlink, which may overwrite errno.
    Error e = os_error();
    if (created) ::unlink(temp.c_str());
    return std::unexpected(ReplaceError{at_rename, temp, std::move(e)});
  };
  {
    // mkostemps: O_CREAT | O_EXCL with mode 0600 under a name no other call gets.
    Fd fd(::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC));
    // Nothing was created, and `temp` still holds the plain pattern; unlinking it could delete a
    // file that is not this call's.
    if (!fd.ok()) return failed(false, false);
    // mkostemps has replaced the X in `name` in place, so only now is the real name known.
    temp = name;
    // The chain stops at the first failure, which leaves that step's errno for failed(). The fsync
    // must precede the rename; otherwise a crash could leave `target` pointing at incomplete data.
    // The explicit close makes a late write error count.
    if (::fchmod(fd.get(), 0600) != 0 || !write_fully(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
        fd.close() != 0)
      return failed(false);
  }
  if (check) {
    if (auto checked = check(temp); !checked) {
      ::unlink(temp.c_str());
      return std::unexpected(ReplaceError{false, temp, checked.error(), true});
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(true);
  if (auto r = fsync_folder(target); !r) return std::unexpected(ReplaceError{true, temp, r.error()});
  return {};
}

// Must not run while a save is under way in the same folder, since it would delete that save's
// temporary file before the rename.
void remove_leftover_temp_files(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // is_regular_file follows links, so a link to a regular file has to be excluded separately.
    if (entry.path().extension() != ".tmp" || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
  (void)fsync_folder(dir / ".");
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& file,
                                                const std::filesystem::path& base) {
  for (int n = 0; n < max_free_name_tries; ++n) {
    auto candidate = numbered(base, n);
    // RENAME_NOREPLACE tests and renames in one step, so no file created in between can be
    // overwritten. If "x" and "x-1" exist, the file ends up as "x-2".
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      (void)fsync_folder(candidate);
      return candidate;
    }
    if (errno == EEXIST) continue;
    // Only these two errors mean that the flag is unsupported and lead to the link below. Linking
    // before unlinking means a crash in between leaves two names, never none.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error());
    // The file system cannot rename without replacing: a hard link refuses an
    // existing name just as well.
    if (::link(file.c_str(), candidate.c_str()) == 0) {
      ::unlink(file.c_str());
      (void)fsync_folder(candidate);
      return candidate;
    }
    if (errno != EEXIST) return std::unexpected(os_error());
  }
  return std::unexpected(Error(std::strerror(EEXIST)));
}

Result<std::filesystem::path> write_copy_to_free_name(const std::filesystem::path& base,
                                                      std::string_view bytes) {
  for (int n = 0; n < max_free_name_tries; ++n) {
    auto candidate = numbered(base, n);
    Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.ok()) {
      // A partly written copy is removed again, with the error saved before the unlink.
      if (!write_fully(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        Error e = os_error();
        ::unlink(candidate.c_str());
        return std::unexpected(e);
      }
      (void)fsync_folder(candidate);
      return candidate;
    }
    if (errno != EEXIST) return std::unexpected(os_error());
    // Makes a repeated call return the earlier copy instead of adding another. A candidate that
    // differs or cannot be read, such as a symbolic link, leads to the next number.
    if (auto existing = read_whole_file(candidate); existing && *existing == bytes) return candidate;
  }
  return std::unexpected(Error(std::strerror(EEXIST)));
}

Result<void> zero_and_remove(const std::filesystem::path& path) {
  {
    // Opened without O_TRUNC, because truncating would release the old blocks instead of
    // overwriting them. With O_NOFOLLOW a link's target is not zeroed; the unlink below removes
    // just the link.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.ok() && ::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
      std::string zeros(65536, '\0');
      off_t left = st.st_size;
      bool ok = true;
      while (ok && left > 0) {
        // Writes blocks of at most 65536 bytes: a file of 150000 bytes takes 65536, 65536 and
        // 18928, so it never grows beyond its length.
        auto n = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
        ok = write_fully(fd.get(), std::string_view(zeros.data(), n));
        left -= static_cast<off_t>(n);
      }
      // Without this fsync the kernel could discard the zeros unwritten once the file is unlinked.
      if (ok) (void)::fsync(fd.get());
    }
  }
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error());
  (void)fsync_folder(path);
  return {};
}

}  // namespace bjw::platform
