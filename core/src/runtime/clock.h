#pragma once
// Time for everything that waits: a monotonic clock with one-shot timers plus
// the wall clock, behind one interface so that tests drive a fake by hand.
//
//   auto clock = bjw::real_clock();                 // process-wide, shared
//   auto id = clock->call_at(clock->now() + 5s, [src] { src.request_stop(); });
//   clock->cancel(id);                              // after this, fire never runs
//
//   auto fake = std::make_shared<bjw::FakeClock>();
//   fake->wait_for_timers(1);                       // a worker is now waiting
//   fake->advance(300s);                            // fires its timer, wakes it
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace bjw {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Monotonic time; all deadlines are in this time. Thread-safe.
  virtual time_point now() const = 0;
  // Wall-clock time, for records (`*_unix` fields). Thread-safe.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Whole seconds since the Unix epoch; 0 for a wall time before it.
  std::uint64_t unix_now() const;

  // Runs `fire` once when now() reaches `when`: on the clock's timer thread
  // (real) or on the thread that advances the clock (fake). A `when` already
  // reached fires at once on the calling thread before call_at returns (id 0).
  // `fire` must be quick and must not block, throw or cancel timers: it
  // typically requests a stop. Thread-safe.
  virtual TimerId call_at(time_point when, std::function<void()> fire) = 0;
  // Once this returns, the timer's `fire` is not running and never will
  // (called from inside that very `fire`, it does not wait). Unknown, fired
  // and cancelled ids are ignored. Thread-safe.
  virtual void cancel(TimerId id) = 0;
};

// The process-wide real clock (std::chrono::steady_clock and system_clock)
// with one timer thread. Shared ownership keeps it alive for detached tasks.
std::shared_ptr<Clock> real_clock();

// Timers ordered by due time; shared by the real and the fake clock.
class TimerTable {
 public:
  Clock::TimerId add(Clock::time_point when, std::function<void()> fire);
  void cancel(Clock::TimerId id);
  std::size_t size() const;

 protected:
  struct Key {
    Clock::time_point when;
    Clock::TimerId id;
    auto operator<=>(const Key&) const = default;
  };
  // Runs the earliest timer with `lock` (on mu_) released during the call.
  void run_first(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;      // a timer was added, removed or finished
  std::map<Key, std::function<void()>> timers_;      // guarded by mu_
  std::map<Clock::TimerId, Clock::time_point> due_;  // id -> key time; guarded by mu_
  Clock::TimerId next_id_ = 1;                       // guarded by mu_
  Clock::TimerId running_ = 0;                       // guarded by mu_
  std::thread::id running_thread_;                   // guarded by mu_
};

// A clock that moves only when a test advances it. Starts at an arbitrary
// monotonic origin and at the given wall time (default 2023-11-14 22:13:20 UTC).
class FakeClock final : public Clock, private TimerTable {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{
                         std::chrono::seconds{1'700'000'000}});

  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  TimerId call_at(time_point when, std::function<void()> fire) override;
  void cancel(TimerId id) override;

  // Moves both clocks forward by `d`; due timers fire on this thread in order
  // of their time, each seeing now() at its own due time. Calls from several
  // threads take turns; a timer's `fire` must not call it.
  void advance(duration d);
  // Sets the wall clock (forward or back, as a user or NTP may); the
  // monotonic clock and the timers stay as they are.
  void set_wall(std::chrono::system_clock::time_point wall);
  // Timers waiting to fire.
  std::size_t pending_timers() const;
  // Timers waiting to fire at or before `when`.
  std::size_t pending_timers_due_by(time_point when) const;
  // Blocks (real time, at most `timeout`) until at least `n` timers wait, so a
  // test advances only once its worker sleeps. False on time-out.
  bool wait_for_timers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

 private:
  std::mutex advance_mu_;                  // one advance at a time, so only one timer runs
  time_point now_{std::chrono::hours{1}};  // guarded by mu_
  const time_point origin_{now_};
  std::chrono::system_clock::time_point wall_origin_;  // guarded by mu_
};

}  // namespace bjw
