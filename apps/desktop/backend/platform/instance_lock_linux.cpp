#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/instance_lock.h"

namespace bjw::platform {

Result<bool> hold_instance_lock(const std::filesystem::path& lock_file, bool wait) {
  static std::mutex mutex;
  static std::map<std::string, int> held;  // lock file -> descriptor, kept open for the process's life
  std::lock_guard lock(mutex);
  const std::string key = lock_file.lexically_normal().string();
  if (held.contains(key)) return false;
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error(ErrorCode::lock_file_unusable).with_cause(std::strerror(errno)));
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return fail(ErrorCode::instance_locked);
    return std::unexpected(Error(ErrorCode::lock_file_unusable).with_cause(std::strerror(error)));
  }
  held.emplace(key, fd);
  return true;
}

}  // namespace bjw::platform
