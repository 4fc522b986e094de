#pragma once
// Stop tokens that combine an outside abort with a deadline and nest, the
// waits that such a stop ends, and the abandonment signal that unwinds a
// stopped scope to its task edge.
//
//   // a polling cycle of 2,700 s inside a task, and a 300 s fetch inside it
//   bjw::StopToken cycle = task_stop.child_for(2700s);
//   bjw::StopToken fetch = cycle.child_for(300s);
//   auto batch = imap_fetch_new_headers(config, last_uid, 50, fetch);  // as std::stop_token
//   if (!batch && fetch.reason() == bjw::StopReason::deadline) return bjw::fail("Zeitueberschreitung ...");
//   cycle.throw_if_stopped();  // abort or the 2,700 s: unwind to the task edge
//
//   std::unique_lock lock(mu);
//   if (!bjw::wait_for(cv, lock, stop, [&] { return ready; })) return;  // stopped first
//   if (!bjw::sleep_for(stop, 5s)) return;                              // stopped first
//   auto fut = pool.submit(job); if (fut && bjw::wait_ready(*fut, stop)) use(fut->get());
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/clock.h"

namespace bjw {

// Why a token stopped. `deadline` only when its own deadline came first; a
// stop that comes from the outside abort or from a parent (whatever stopped
// the parent) is `abort`.
enum class StopReason : std::uint8_t { none, abort, deadline };

// A cheap, copyable handle to one stop scope. Copies share the scope; the
// scope (and its timer) lives while any copy or child does. A default token
// never stops and uses the real clock. Every member is thread-safe.
class StopToken {
 public:
  StopToken() = default;

  // A root scope: stops when `abort` is requested or at `deadline` (in
  // `clock`'s time), whichever comes first.
  static StopToken make(std::shared_ptr<Clock> clock, std::stop_token abort = {},
                        std::optional<Clock::time_point> deadline = std::nullopt);

  // A nested scope: stops when this one stops (reason `abort`) or at its own
  // deadline (reason `deadline`), whichever comes first. A deadline at or
  // after this scope's own has no effect of its own. Already stopped or
  // already past: the child is stopped when returned.
  [[nodiscard]] StopToken child_until(Clock::time_point deadline) const;
  [[nodiscard]] StopToken child_for(Clock::duration limit) const;

  bool stop_requested() const;
  StopReason reason() const;
  // The earliest deadline that ends this scope (its own or a parent's).
  std::optional<Clock::time_point> deadline() const;

  // A std::stop_token requested together with this scope, for the mail layer
  // and std::condition_variable_any. It is requested only while the scope
  // lives: keep a copy of the StopToken (or a child) for as long as it is used.
  std::stop_token std_token() const;
  operator std::stop_token() const { return std_token(); }  // NOLINT: meant to convert

  const std::shared_ptr<Clock>& clock() const;

  // Throws Abandoned with reason() when stopped; for the waiting points of a
  // scan, so a stopped scope unwinds through its RAII guards.
  void throw_if_stopped() const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

// The abandonment signal: a stopped scope unwinds to its task edge. It is not
// a std::exception on purpose, so `catch (const std::exception&)` handlers let
// it pass; a handler that catches everything must rethrow it (see
// log_and_continue). Caught by Task at the edge and by catch_abandoned.
struct Abandoned {
  StopReason reason = StopReason::abort;
};

// Runs `fn()` and returns its value, or the reason when it was abandoned:
// `scope.reason()` when `scope` stopped, else the reason carried by the
// signal (an inner scope's). Other exceptions pass.
template <class F>
auto catch_abandoned(const StopToken& scope, F&& fn) -> std::expected<std::invoke_result_t<F>, StopReason> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(fn)();
      return {};
    } else {
      return std::forward<F>(fn)();
    }
  } catch (const Abandoned& signal) {
    return std::unexpected(scope.stop_requested() ? scope.reason() : signal.reason);
  }
}

// Waits on `cv` (with `lock` held) until `pred()` holds or `stop` stops;
// returns pred(). The notifier must change the predicate's state under the
// same mutex.
template <class Lock, class Pred>
bool wait_for(std::condition_variable_any& cv, Lock& lock, const StopToken& stop, Pred pred) {
  return cv.wait(lock, stop.std_token(), std::move(pred));
}

// Waits on `cv` (with `lock` held) until `pred()` holds, `stop` stops or
// `when` comes; returns pred(). On the real clock the waiting thread's own
// timed wait serves, so no timer thread wakes in between (a wait that recurs
// several times a second costs half the wake-ups); other clocks arm a timer.
template <class Lock, class Pred>
bool wait_until(std::condition_variable_any& cv, Lock& lock, const StopToken& stop, Clock::time_point when,
                Pred pred) {
  if (stop.clock() == real_clock()) return cv.wait_until(lock, stop.std_token(), when, std::move(pred));
  const StopToken until = stop.child_until(when);
  return cv.wait(lock, until.std_token(), std::move(pred));
}

// Sleeps on `stop`'s clock until `when`; true when the time came, false when
// `stop` stopped first (also when both hold on entry).
bool sleep_until(const StopToken& stop, Clock::time_point when);
bool sleep_for(const StopToken& stop, Clock::duration d);

// Waits until `future` is ready (true) or `stop` stopped (false). A
// std::future has no wake-up hook, so the wait looks at the stop every few
// milliseconds of real time.
template <class Future>
bool wait_ready(const Future& future, const StopToken& stop) {
  while (future.wait_for(std::chrono::milliseconds{2}) != std::future_status::ready) {
    if (stop.stop_requested()) return false;
  }
  return true;
}

}  // namespace bjw
