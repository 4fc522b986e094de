#pragma once
// A change counter that a task can sleep on instead of polling: writers call
// notify() after each change; a waiter keeps the generation it has handled
// and sleeps until the counter moves past it or its stop token stops.
//
//   std::uint64_t seen = signal.generation();
//   look_at_the_state();
//   if (!signal.wait_past(seen, stop)) return;  // stopped
//
// Every member is thread-safe. A change made between generation() and
// wait_past() is not lost: the wait returns at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/stop.h"

namespace bjw {

class ChangeSignal {
 public:
  ChangeSignal() = default;
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  void notify() {
    {
      std::lock_guard lock(mu_);
      ++generation_;
    }
    cv_.notify_all();
  }

  std::uint64_t generation() const {
    std::lock_guard lock(mu_);
    return generation_;
  }

  // Sleeps until the generation differs from `seen`; false when `stop`
  // stopped first.
  bool wait_past(std::uint64_t seen, const StopToken& stop) const {
    std::unique_lock lock(mu_);
    return wait_for(cv_, lock, stop, [&] { return generation_ != seen; });
  }

  // As wait_past, and also ends when `when` comes (false).
  bool wait_past_until(std::uint64_t seen, const StopToken& stop, Clock::time_point when) const {
    std::unique_lock lock(mu_);
    return wait_until(cv_, lock, stop, when, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::uint64_t generation_ = 0;  // guarded by mu_
};

}  // namespace bjw
