#pragma once
// A folder made read-only for the rest of a test, for root too: the calling
// thread moves to a mount namespace of its own and the folder is bind-mounted
// read-only over itself (undone at the end). A mode change would not do:
// root writes anyway, and the configuration folder is set back to 0700 by its
// owner. `failure` says why it could not be done.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "peer_required.h"

namespace bjw::test {

class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      failure = "a read-only bind mount needs root";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      failure = std::string("read-only bind mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      failure = std::string("read-only remount: ") + std::strerror(errno);
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
  ~ReadOnlyDir() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  std::string failure;  // empty: the folder is read-only now

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace bjw::test

// Skips the test when the folder could not be made read-only (not root, as
// the other root-only tests do); as root a failing mount under
// BJW_REQUIRE_PEERS=1 fails it.
#define BJW_REQUIRE_READ_ONLY(ro)                                                                        \
  do {                                                                                                   \
    if (::geteuid() != 0) GTEST_SKIP() << (ro).failure;                                                  \
    if (!(ro).failure.empty()) BJW_PEER_UNAVAILABLE("cannot make a folder read-only: " + (ro).failure); \
  } while (0)
