#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInOrderEachAtItsOwnTime) {
  FakeClock clock;
  const auto start = clock.now();
  std::vector<std::pair<int, Clock::duration>> fired;
  auto record = [&](int n) { return [&, n] { fired.emplace_back(n, clock.now() - start); }; };
  clock.call_at(start + 30s, record(3));
  clock.call_at(start + 10s, record(1));
  const auto cancelled = clock.call_at(start + 20s, record(2));
  // A timer set by a firing one and due within the same advance fires too.
  clock.call_at(start + 15s, [&] { clock.call_at(start + 25s, record(4)); });
  clock.call_at(start + 31s, record(5));
  clock.cancel(cancelled);
  clock.advance(30s);
  const std::vector<std::pair<int, Clock::duration>> expected{{1, 10s}, {4, 25s}, {3, 30s}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now() - start, 30s);
  EXPECT_EQ(clock.pending_timers(), 1u);
}

TEST(FakeClock, WallClockMovesWithTheMonotonicOne) {
  FakeClock clock(std::chrono::system_clock::time_point{1'700'000'000s});
  EXPECT_EQ(clock.unix_now(), 1'700'000'000u);
  clock.advance(2700s);
  EXPECT_EQ(clock.unix_now(), 1'700'002'700u);
  FakeClock before_epoch(std::chrono::system_clock::time_point{-5s});
  EXPECT_EQ(before_epoch.unix_now(), 0u);
}

TEST(FakeClock, PastTimeFiresAtOnceOnTheCaller) {
  FakeClock clock;
  bool fired = false;
  EXPECT_EQ(clock.call_at(clock.now(), [&] { fired = true; }), 0u);
  EXPECT_TRUE(fired);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

// The owner of a timer frees what `fire` uses right after cancel returns, so
// cancel must wait while that `fire` runs on another thread.
TEST(FakeClock, CancelWaitsForARunningFire) {
  FakeClock clock;
  std::promise<void> entered, release;
  std::atomic<bool> finished{false};
  const auto id = clock.call_at(clock.now() + 1s, [&, released = release.get_future().share()] {
    entered.set_value();
    released.wait_for(30s);  // bounded: a failed test still ends
    finished = true;
  });
  std::jthread advancer([&] { clock.advance(1s); });
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready) << "the timer did not fire";
  auto cancelled = std::async(std::launch::async, [&] {
    clock.cancel(id);
    return finished.load();
  });
  // cancel has had time to reach the running fire and must still be waiting for it.
  EXPECT_EQ(cancelled.wait_for(5ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(cancelled.get());
}

TEST(RealClock, TimerFiresAndCancelledOneDoesNot) {
  const auto clock = real_clock();
  std::promise<void> fired;
  std::atomic<bool> cancelled_fired{false};
  // The timer thread fires in order of time: had the cancel failed, the
  // earlier timer would have fired before the later one. A second lies
  // between setting and cancelling, so a descheduled test thread cannot let
  // the first fire before its cancel.
  const auto cancelled = clock->call_at(clock->now() + 1s, [&] { cancelled_fired = true; });
  clock->cancel(cancelled);
  clock->call_at(clock->now() + 1050ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(cancelled_fired);
}

}  // namespace
}  // namespace bjw
