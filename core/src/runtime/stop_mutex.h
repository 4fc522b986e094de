#pragma once
// A mutex whose lock wait ends on a stop, for locks held across network work
// (one scan of an account at a time), where a waiter must not outlast its
// scope.
//
//   bjw::StopLock serial(account_mutex, cycle);
//   if (!serial) cycle.throw_if_stopped();  // stopped while waiting
#include <condition_variable>
#include <mutex>

#include "runtime/stop.h"

namespace bjw {

class StopMutex {
 public:
  // Locks; false (not locked) when `stop` stopped first. Thread-safe.
  bool lock(const StopToken& stop);
  bool try_lock();
  // Only by the holder.
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable_any freed_;
  bool held_ = false;  // guarded by mu_
};

// Holds a StopMutex for its scope when the lock was taken.
class StopLock {
 public:
  StopLock(StopMutex& mutex, const StopToken& stop) : mutex_(mutex), owns_(mutex.lock(stop)) {}
  StopLock(const StopLock&) = delete;
  StopLock& operator=(const StopLock&) = delete;
  ~StopLock() {
    if (owns_) mutex_.unlock();
  }
  explicit operator bool() const { return owns_; }

 private:
  StopMutex& mutex_;
  bool owns_;
};

}  // namespace bjw
