/*
 * Each scope is a State around a shared Signal, which carries the stop request and its first
 * reason. A timer on the scope's clock fires the Signal at the deadline; a stop callback fires it
 * when the outside abort or the parent stops. A child links to its parent's token, so a stop runs
 * down the nesting and never up.
 */
#include "runtime/stop.h"

#include <algorithm>

namespace bjw {
namespace {

// The shared flag of one scope; timers and parents hold it, never the scope.
struct Signal {
  std::stop_source source;
  std::atomic<StopReason> reason{StopReason::none};

  // The first caller wins: a deadline that passes after an abort leaves the reason at abort. The
  // reason is stored before the request, so code woken by the stop never reads none.
  void fire(StopReason why) {
    auto expected = StopReason::none;
    if (reason.compare_exchange_strong(expected, why)) source.request_stop();
  }
};

struct FireAbort {
  std::shared_ptr<Signal> signal;
  void operator()() const { signal->fire(StopReason::abort); }
};

}  // namespace

struct StopToken::State {
  std::shared_ptr<const State> parent;  // its link to the abort must outlive ours
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  std::optional<Clock::time_point> deadline;
  std::optional<std::stop_callback<FireAbort>> link;  // to the abort or the parent
  Clock::TimerId timer = 0;

  State(std::shared_ptr<const State> up, std::shared_ptr<Clock> c, const std::stop_token& abort,
        std::optional<Clock::time_point> outer, std::optional<Clock::time_point> own)
      : parent(std::move(up)), clock(std::move(c)), deadline(outer) {
    if (abort.stop_possible()) link.emplace(abort, FireAbort{signal});  // fires now if already stopped
    // An own deadline of 400 s under an outer one of 300 s arms no timer: deadline() stays at 300
    // s, and the parent's stop ends this scope as an abort.
    if (!own || (outer && *own >= *outer)) return;
    deadline = own;
    if (*own <= clock->now()) {
      signal->fire(StopReason::deadline);
    } else {
      // The timer holds the Signal, not the State, so it neither keeps the scope alive nor touches
      // a freed one.
      timer = clock->call_at(*own, [s = signal] { s->fire(StopReason::deadline); });
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Waits for a callback that is running on another thread right now.
    link.reset();
    if (timer != 0) clock->cancel(timer);
  }
};

StopToken StopToken::make(std::shared_ptr<Clock> clock, std::stop_token abort,
                          std::optional<Clock::time_point> deadline) {
  StopToken token;
  token.state_ = std::make_shared<const State>(nullptr, std::move(clock), abort, std::nullopt, deadline);
  return token;
}

StopToken StopToken::child_until(Clock::time_point deadline) const {
  StopToken token;
  token.state_ = std::make_shared<const State>(state_, clock(), std_token(), this->deadline(), deadline);
  return token;
}

StopToken StopToken::child_for(Clock::duration limit) const { return child_until(clock()->now() + limit); }

bool StopToken::stop_requested() const { return state_ && state_->signal->source.stop_requested(); }

StopReason StopToken::reason() const { return state_ ? state_->signal->reason.load() : StopReason::none; }

std::optional<Clock::time_point> StopToken::deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

std::stop_token StopToken::std_token() const {
  return state_ ? state_->signal->source.get_token() : std::stop_token{};
}

const std::shared_ptr<Clock>& StopToken::clock() const {
  if (state_) return state_->clock;
  static const std::shared_ptr<Clock> real = real_clock();
  return real;
}

void StopToken::throw_if_stopped() const {
  if (stop_requested()) throw Abandoned{reason()};
}

bool sleep_until(const StopToken& stop, Clock::time_point when) {
  const StopToken until = stop.child_until(when);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so only the token ends this wait. If `stop` has already stopped,
  // its link fires before the deadline is looked at, which makes the reason abort and the result
  // false.
  cv.wait(lock, until.std_token(), [] { return false; });
  return until.reason() == StopReason::deadline;
}

bool sleep_for(const StopToken& stop, Clock::duration d) {
  return sleep_until(stop, stop.clock()->now() + d);
}

}  // namespace bjw
