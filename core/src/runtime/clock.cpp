/*
 * Keeps one-shot timers and the time they are measured against, once for real use and once for
 * tests. TimerTable holds the callbacks in a map ordered by due time and id, with a second map
 * from id to due time for lookups by id. The real clock's own thread sleeps until the first entry
 * is due, while the fake clock runs entries on the thread that calls advance(). Both take entries
 * out through run_first, which frees the shared mutex around the callback.
 */
#include "runtime/clock.h"

#include <iterator>
#include <limits>
#include <stop_token>

#include "runtime/task.h"

namespace bjw {

// The cast rounds toward zero, and a negative count would wrap to a huge unsigned value, so it
// becomes 0.
std::uint64_t Clock::unix_now() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

Clock::TimerId TimerTable::add(Clock::time_point when, std::function<void()> fire) {
  std::lock_guard lock(mu_);
  const auto id = next_id_++;
  // The id breaks ties, so timers due at the same moment fire in the order they were added.
  timers_.emplace(Key{when, id}, std::move(fire));
  due_.emplace(id, when);
  changed_.notify_all();
  return id;
}

void TimerTable::cancel(Clock::TimerId id) {
  std::unique_lock lock(mu_);
  if (running_thread_ != std::this_thread::get_id()) changed_.wait(lock, [&] { return running_ != id; });
  const auto it = due_.find(id);
  if (it == due_.end()) return;
  timers_.erase(Key{it->second, id});
  due_.erase(it);
  changed_.notify_all();
}

std::size_t TimerTable::size() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

// Needs a non-empty table. The entry leaves both maps before its callback runs, so it cannot fire
// twice.
void TimerTable::run_first(std::unique_lock<std::mutex>& lock) {
  auto node = timers_.extract(timers_.begin());
  due_.erase(node.key().id);
  running_ = node.key().id;
  running_thread_ = std::this_thread::get_id();
  lock.unlock();
  node.mapped()();
  lock.lock();
  running_ = 0;
  running_thread_ = {};
  changed_.notify_all();
}

namespace {

class RealClock final : public Clock, private TimerTable {
 public:
  RealClock() : thread_([this](std::stop_token stop) { loop(stop); }) {}

  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }

  TimerId call_at(time_point when, std::function<void()> fire) override {
    if (when <= now()) {
      fire();
      return 0;
    }
    return add(when, std::move(fire));
  }
  void cancel(TimerId id) override { TimerTable::cancel(id); }

 private:
  void loop(std::stop_token stop) {
    name_this_thread("clock-timers");
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (timers_.empty()) {
        changed_.wait(lock, stop, [&] { return !timers_.empty(); });
        continue;
      }
      // A copy, because the wait releases the mutex and this entry may be erased meanwhile.
      const auto when = timers_.begin()->first.when;
      if (now() < when) {
        // Wake early when an earlier timer arrives or the first one goes.
        changed_.wait_until(lock, stop, when,
                            [&] { return timers_.empty() || timers_.begin()->first.when != when; });
        continue;
      }
      run_first(lock);
    }
  }

  std::jthread thread_;  // last member: stops and joins before the table goes
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point wall) : wall_origin_(wall) {}

Clock::time_point FakeClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_origin_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - origin_);
}

Clock::TimerId FakeClock::call_at(time_point when, std::function<void()> fire) {
  if (when <= now()) {
    fire();
    return 0;
  }
  return add(when, std::move(fire));
}

void FakeClock::cancel(TimerId id) { TimerTable::cancel(id); }

void FakeClock::advance(duration d) {
  std::lock_guard turn(advance_mu_);
  std::unique_lock lock(mu_);
  const auto target = now_ + d;
  while (!timers_.empty() && timers_.begin()->first.when <= target) {
    // call_at reads the time and adds the timer under separate locks, so an entry can already be
    // overdue here; max keeps time from running backwards.
    now_ = std::max(now_, timers_.begin()->first.when);
    run_first(lock);
  }
  now_ = std::max(now_, target);
}

void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mu_);
  // Takes off the time advanced so far, which wall_now adds back: 300 s after the start, the
  // stored origin is `wall` minus 300 s.
  wall_origin_ = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - origin_);
}

std::size_t FakeClock::pending_timers() const { return size(); }

std::size_t FakeClock::pending_timers_due_by(time_point when) const {
  std::lock_guard lock(mu_);
  // The largest id sorts after every timer due at `when`, so with due times 5, 10, 10 and 20,
  // asking for 10 counts three.
  const auto end = timers_.upper_bound(Key{when, std::numeric_limits<Clock::TimerId>::max()});
  return static_cast<std::size_t>(std::distance(timers_.begin(), end));
}

bool FakeClock::wait_for_timers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return timers_.size() >= n; });
}

}  // namespace bjw
