/*
 * Checks the tokens that tell work to stop, the waits that obey them and the exception that
 * carries a stop up the call stack. A token hangs below a parent and may have a deadline, kept as
 * a timer on a clock; a stop passes from parent to child with a reason, `deadline` or `abort`.
 * Most tests drive a FakeClock by hand, so limits of many minutes pass at once. Where a second
 * thread acts on a wait, it first waits for a pending timer before it moves the clock.
 */
#include "runtime/stop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/guard.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;

// The root scope shared by most tests: it has no deadline of its own and ends only through
// `abort`. `root` is built from the two members above it, so their order matters.
struct Scope {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::stop_source abort;
  StopToken root = StopToken::make(clock, abort.get_token());
};

TEST(StopToken, NestedDeadlinesAndAbortGiveTheirReason) {
  struct Row {
    const char* name;
    std::chrono::seconds advance;
    bool abort;
    StopReason cycle, fetch;
  };
  // A limit counts as reached at exactly its time: 299 s leaves the fetch running, 300 s ends it.
  // At 2700 s both report a deadline, since the fetch had passed its own limit before its parent
  // did.
  const Row rows[] = {
      {"nothing yet", 299s, false, StopReason::none, StopReason::none},
      {"fetch limit", 300s, false, StopReason::none, StopReason::deadline},
      {"cycle limit", 2700s, false, StopReason::deadline, StopReason::deadline},
      {"outside abort", 10s, true, StopReason::abort, StopReason::abort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    const StopToken cycle = s.root.child_for(2700s);
    const StopToken fetch = cycle.child_for(300s);
    s.clock->advance(row.advance);
    if (row.abort) s.abort.request_stop();
    EXPECT_EQ(cycle.reason(), row.cycle);
    EXPECT_EQ(fetch.reason(), row.fetch);
    EXPECT_EQ(fetch.stop_requested(), row.fetch != StopReason::none);
    EXPECT_EQ(std::stop_token(fetch).stop_requested(), row.fetch != StopReason::none);
  }
}

// A child whose own limit reaches past its parent's ends with the parent, as
// an abandonment, not as its own time-out.
TEST(StopToken, ChildLimitBeyondTheParentsEndsWithTheParent) {
  Scope s;
  s.clock->advance(2600s);
  // The clock stands at 2600 s, so the cycle ends at 2700 s. The fetch asks for 2900 s and is cut
  // back to 2700 s.
  const StopToken cycle = s.root.child_until(s.clock->now() + 100s);
  const StopToken fetch = cycle.child_for(300s);
  EXPECT_EQ(fetch.deadline(), cycle.deadline());
  s.clock->advance(100s);
  EXPECT_EQ(cycle.reason(), StopReason::deadline);
  EXPECT_EQ(fetch.reason(), StopReason::abort);
}

TEST(StopToken, ChildOfAStoppedOrPastScopeIsStoppedAtOnce) {
  struct Row {
    const char* name;
    bool abort_first;
    std::chrono::seconds limit;
    StopReason expected;
  };
  // A limit of zero or less is taken as already passed, not as no limit.
  const Row rows[] = {
      {"parent aborted", true, 60s, StopReason::abort},
      {"limit zero", false, 0s, StopReason::deadline},
      {"limit negative", false, -5s, StopReason::deadline},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    if (row.abort_first) s.abort.request_stop();
    EXPECT_EQ(s.root.child_for(row.limit).reason(), row.expected);
  }
}

TEST(StopToken, DefaultTokenNeverStopsAndItsChildrenUseTheRealClock) {
  const StopToken none;
  EXPECT_FALSE(none.stop_requested());
  // A default token has no stop state behind it, so waiting code can tell that no stop will ever
  // come.
  EXPECT_FALSE(none.std_token().stop_possible());
  EXPECT_NO_THROW(none.throw_if_stopped());
  // A zero limit ends the child at once, even though the parent can never stop; the one-hour child
  // shows that it does not simply start out stopped.
  EXPECT_EQ(none.child_for(0s).reason(), StopReason::deadline);
  EXPECT_FALSE(none.child_for(1h).stop_requested());
}

// A dropped scope takes its timer with it; a long-lived clock must not fill up.
TEST(StopToken, DroppingAScopeCancelsItsTimer) {
  Scope s;
  {
    const StopToken a = s.root.child_for(10s);
    const StopToken b = a.child_for(5s);
    // One timer for each scope with a deadline; the root adds none.
    EXPECT_EQ(s.clock->pending_timers(), 2u);
  }
  EXPECT_EQ(s.clock->pending_timers(), 0u);
}

TEST(Waits, ConditionWaitEndsOnPredicateStopOrDeadline) {
  struct Row {
    const char* name;
    int action;  // 0: set the predicate, 1: abort, 2: pass the deadline
    bool expected;
  };
  const Row rows[] = {{"predicate", 0, true}, {"abort", 1, false}, {"deadline", 2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    const StopToken stop = s.root.child_for(30s);
    std::mutex mu;
    std::condition_variable_any cv;
    bool ready = false;
    std::jthread other([&] {
      // The child's own 30 s timer is set before this thread starts, so this returns at once and
      // does not prove that the other side is already waiting. The outcome is the same whether the
      // action comes before or during the wait.
      ASSERT_TRUE(s.clock->wait_for_timers(1));
      if (row.action == 0) {
        // `ready` changes under the mutex the waiter holds while it checks, so the notification
        // cannot fall between its check and its sleep.
        std::lock_guard lock(mu);
        ready = true;
        cv.notify_all();
      } else if (row.action == 1) {
        s.abort.request_stop();
      } else {
        s.clock->advance(30s);
      }
    });
    std::unique_lock lock(mu);
    EXPECT_EQ(wait_for(cv, lock, stop, [&] { return ready; }), row.expected);
  }
}

TEST(Waits, TimedConditionWaitEndsAlikeOnTheRealAndAFakeClock) {
  // The real clock's wait times itself, a fake one's goes through a timer.
  const char* const actions[] = {"predicate", "abort", "time comes"};
  for (const bool real : {false, true}) {
    for (int action = 0; action < 3; ++action) {
      SCOPED_TRACE(std::string(real ? "real clock, " : "fake clock, ") + actions[action]);
      const auto fake = std::make_shared<FakeClock>();
      const std::shared_ptr<Clock> clock = real ? real_clock() : std::shared_ptr<Clock>(fake);
      std::stop_source abort;
      const StopToken stop = StopToken::make(clock, abort.get_token());
      // Only the real clock's "time comes" case has to sit out its time, so it gets 10 ms. The
      // hour elsewhere is too far off to end a predicate or abort case by itself.
      const Clock::time_point when = clock->now() + (real && action == 2 ? Clock::duration{10ms} : 3600s);
      std::mutex mu;
      std::condition_variable_any cv;
      bool ready = false;
      std::jthread other([&] {
        if (!real) {
          // The token has no deadline here, so the one timer to wait for is set by wait_until
          // itself. Moving the clock before that would shift nothing the wait depends on.
          ASSERT_TRUE(fake->wait_for_timers(1));
        }
        if (action == 0) {
          std::lock_guard lock(mu);
          ready = true;
          cv.notify_all();
        } else if (action == 1) {
          abort.request_stop();
        } else if (!real) {
          fake->advance(3600s);
        }
      });
      std::unique_lock lock(mu);
      EXPECT_EQ(wait_until(cv, lock, stop, when, [&] { return ready; }), action == 0);
      if (action == 2) {
        // Guards against a wait that gives up early and still returns false.
        EXPECT_GE(clock->now(), when);
      }
    }
  }
}

TEST(Waits, SleepEndsAtItsTimeOrAtTheStop) {
  struct Row {
    const char* name;
    std::chrono::seconds sleep;
    bool abort_before, abort_during;
    bool expected;
  };
  // A stop outranks the time: with a zero sleep on a stopped token the answer is false, though the
  // time has already come.
  const Row rows[] = {
      {"time comes", 60s, false, false, true},
      {"time already passed", -1s, false, false, true},
      {"stopped during", 60s, false, true, false},
      {"stopped before", 60s, true, false, false},
      {"stopped before, time passed", 0s, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    if (row.abort_before) s.abort.request_stop();
    std::jthread other;
    // The other rows return without setting a timer, so a helper thread would wait there for one
    // that does not come.
    if (row.sleep > 0s && !row.abort_before) {
      other = std::jthread([&] {
        ASSERT_TRUE(s.clock->wait_for_timers(1));
        if (row.abort_during) {
          s.abort.request_stop();
        } else {
          // For 60 s the clock goes to 59 s and then to 60 s, so it also stands just short of the
          // end once.
          s.clock->advance(row.sleep - 1s);
          s.clock->advance(1s);
        }
      });
    }
    EXPECT_EQ(sleep_for(s.root, row.sleep), row.expected);
  }
}

TEST(Waits, FutureWaitEndsWhenReadyOrStopped) {
  Scope s;
  std::promise<int> value;
  auto future = value.get_future();
  std::jthread other([&] { value.set_value(7); });
  ASSERT_TRUE(wait_ready(future, s.root));
  EXPECT_EQ(future.get(), 7);

  std::promise<void> never;
  // A shared future is accepted as well. `never` stays alive, because a destroyed promise would
  // make the future ready with an error.
  const auto pending = never.get_future().share();
  std::jthread aborter([&] { s.abort.request_stop(); });
  EXPECT_FALSE(wait_ready(pending, s.root));
}

// The scan's shape: a counter guard, a "log and go on" step and a waiting
// point inside a cycle; abandonment must reach the edge and undo the counter.
TEST(Abandonment, UnwindsThroughGuardsAndPastLogAndContinue) {
  struct Row {
    const char* name;
    std::chrono::seconds advance;
    bool abort;
    std::expected<int, StopReason> expected;
  };
  const Row rows[] = {
      {"finishes", 0s, false, 42},
      {"cycle limit", 2700s, false, std::unexpected(StopReason::deadline)},
      {"task aborted", 0s, true, std::unexpected(StopReason::abort)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    // Starts at 3, not 0, so a guard that reset the counter instead of taking back its own step
    // would be noticed.
    std::atomic<std::uint64_t> in_progress{3};
    int logged_failures = 0;
    const StopToken cycle = s.root.child_for(2700s);
    s.clock->advance(row.advance);
    if (row.abort) s.abort.request_stop();
    const auto outcome = catch_abandoned(cycle, [&] {
      ScopedCount busy(in_progress);
      EXPECT_EQ(in_progress.load(), 4u);
      // An ordinary exception is swallowed here and the work goes on. The step looks at no token,
      // so it runs once in every row, even when the cycle has already stopped.
      log_and_continue("Schritt", [&] {
        ++logged_failures;
        throw std::runtime_error("kaputt");
      });
      // A child of a stopped cycle is stopped from the start, so this throws. The exception must
      // pass through log_and_continue, or the function would return 42 in spite of the stop.
      log_and_continue("Warten", [&] { cycle.child_for(300s).throw_if_stopped(); });
      return 42;
    });
    EXPECT_EQ(outcome, row.expected);
    EXPECT_EQ(in_progress.load(), 3u);
    EXPECT_EQ(logged_failures, 1);
  }
}

TEST(Abandonment, ScopeExitRunsOnEveryExit) {
  int runs = 0;
  {
    ScopeExit count([&] { ++runs; });
  }
  // The second guard goes out of scope by an exception, so its action must run during unwinding;
  // one run from each block gives 2.
  EXPECT_THROW(
      {
        ScopeExit count([&] { ++runs; });
        throw Abandoned{};
      },
      Abandoned);
  EXPECT_EQ(runs, 2);
}

// Many scopes made and dropped on several threads while the clock moves and
// the root is aborted: every survivor ends stopped, no timer is left behind.
TEST(StopToken, ScopesFromManyThreadsWhileTheClockMovesAndTheRootStops) {
  Scope s;
  // Filled with default tokens up front so that each thread writes only its own slot and no lock
  // is needed.
  std::vector<StopToken> kept(4);
  {
    std::vector<std::jthread> makers;
    for (int t = 0; t < 4; ++t) {
      makers.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          // The outer limits run from 1 to 7 s and the inner ones from 1 to 3 s, while the clock
          // moves 5 s in all. Some timers therefore fire as their scopes are dropped and others
          // are cancelled.
          StopToken a = s.root.child_for(std::chrono::seconds(1 + i % 7));
          StopToken b = a.child_for(std::chrono::seconds(1 + i % 3));
          (void)b.stop_requested();
          // Only the inner token is kept. Its parent's handle goes at the end of this pass, yet
          // the root's stop must still reach it.
          if (i == 299) kept[static_cast<std::size_t>(t)] = b;
        }
      });
    }
    for (int i = 0; i < 50; ++i) s.clock->advance(100ms);
  }
  s.abort.request_stop();
  for (const auto& token : kept) EXPECT_TRUE(token.stop_requested());
  // The kept tokens may still own timers, so they must go before the count can reach zero.
  kept.clear();
  EXPECT_EQ(s.clock->pending_timers(), 0u);
}

}  // namespace
}  // namespace bjw
