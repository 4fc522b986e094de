#include "runtime/task.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;

bool ends_soon(const std::shared_future<void>& ended) {
  return ended.wait_for(10s) == std::future_status::ready;
}

// Dropping the handle must return while the body still runs, and the body
// must see the stop and free its captures before it counts as ended.
TEST(Task, DroppedHandleReturnsAtOnceAndTheBodyStops) {
  auto clock = std::make_shared<FakeClock>();
  std::promise<void> gate;
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  std::atomic<StopReason> seen{StopReason::none};
  Task task = Task::spawn(
      "probe",
      [owned = std::move(owned), gate = gate.get_future().share(), &seen](const StopToken& stop) {
        gate.wait();  // ignores the stop until the test lets it go
        seen = stop.reason();
      },
      clock);
  const auto ended = task.ended();
  auto dropped = std::async(std::launch::async, [t = std::move(task)]() mutable { t = Task{}; });
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(ended.wait_for(0s) == std::future_status::ready);
  gate.set_value();
  ASSERT_TRUE(ends_soon(ended));
  EXPECT_EQ(seen.load(), StopReason::abort);
  EXPECT_TRUE(watch.expired());
}

TEST(Task, AnExceptionEndsOnlyItsTask) {
  struct Row {
    const char* name;
    void (*body)(const StopToken&);
  };
  const Row rows[] = {
      {"abandoned", [](const StopToken&) { throw Abandoned{StopReason::deadline}; }},
      {"std::exception", [](const StopToken&) { throw std::runtime_error("kaputt"); }},
      {"other", [](const StopToken&) { throw 7; }},
      {"returns", [](const StopToken&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Task task = Task::spawn(row.name, row.body);
    ASSERT_TRUE(task.valid());
    EXPECT_TRUE(ends_soon(task.ended()));
    EXPECT_TRUE(task.done());
  }
}

TEST(Task, AssigningANewTaskStopsTheOldOne) {
  Task task = Task::spawn("old", [](const StopToken& stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    wait_for(cv, lock, stop, [] { return false; });
  });
  const auto old_ended = task.ended();
  task = Task::spawn("new", [](const StopToken&) {});
  EXPECT_TRUE(ends_soon(old_ended));
  EXPECT_TRUE(ends_soon(task.ended()));
  EXPECT_FALSE(Task{}.valid());
}

// Ticks of a polling loop whose cycles take the given work time; the test
// thread moves the fake clock in 10 s steps whenever the loop sleeps.
std::vector<Clock::duration> tick_times(Clock::duration interval, const std::vector<Clock::duration>& work,
                                        std::size_t ticks) {
  auto clock = std::make_shared<FakeClock>();
  const auto start = clock->now();
  std::mutex mu;
  std::vector<Clock::duration> seen;
  auto count = [&] {
    std::lock_guard lock(mu);
    return seen.size();
  };
  Task task = Task::spawn(
      "ticker",
      [&, interval](const StopToken& stop) {
        Ticker ticker(stop, interval);
        for (std::size_t i = 0; ticker.wait_next(); ++i) {
          {
            std::lock_guard lock(mu);
            seen.push_back(clock->now() - start);
          }
          if (i < work.size()) clock->advance(work[i]);  // the cycle's own time
        }
      },
      clock);
  while (count() < ticks) {
    if (!clock->wait_for_timers(1)) break;
    clock->advance(10s);
  }
  const auto ended = task.ended();
  task = Task{};
  EXPECT_TRUE(ends_soon(ended));
  seen.resize(std::min(seen.size(), ticks));
  return seen;
}

TEST(Ticker, FirstTickAtOnceThenEveryIntervalWithoutCatchUp) {
  using D = std::vector<Clock::duration>;
  struct Row {
    const char* name;
    D work;
    D expected;
  };
  const Row rows[] = {
      {"on time", {0s, 0s, 0s}, {0s, 60s, 120s, 180s}},
      {"short cycles", {20s, 50s, 0s}, {0s, 60s, 120s, 180s}},
      // 150 s of work after the tick at 60 s: the ticks at 120 s and 180 s
      // are not made up; the late one comes at once, the next a full
      // interval after it.
      {"slow cycle", {0s, 150s, 0s}, {0s, 60s, 210s, 270s}},
      {"cycle of exactly one interval", {60s, 0s, 0s}, {0s, 60s, 120s, 180s}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tick_times(60s, row.work, row.expected.size()), row.expected);
  }
}

TEST(Ticker, StopEndsTheWait) {
  auto clock = std::make_shared<FakeClock>();
  std::stop_source abort;
  Ticker ticker(StopToken::make(clock, abort.get_token()), 300s);
  EXPECT_TRUE(ticker.wait_next());
  std::jthread aborter([&] {
    ASSERT_TRUE(clock->wait_for_timers(1));
    abort.request_stop();
  });
  EXPECT_FALSE(ticker.wait_next());
  EXPECT_FALSE(ticker.wait_next());
}

}  // namespace
}  // namespace bjw
