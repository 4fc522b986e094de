#include "runtime/stop_mutex.h"

namespace bjw {

bool StopMutex::lock(const StopToken& stop) {
  std::unique_lock lock(mu_);
  if (!wait_for(freed_, lock, stop, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

bool StopMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void StopMutex::unlock() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  // All, not one: a waiter that is stopped at the same moment would take a
  // single wake-up with it.
  freed_.notify_all();
}

}  // namespace bjw
