#include "runtime/stop_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;

TEST(StopMutex, WaiterGetsTheLockOnReleaseOrGivesUpOnStop) {
  struct Row {
    const char* name;
    bool stop;
    bool expected;
  };
  const Row rows[] = {{"released", false, true}, {"stopped", true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<FakeClock>();
    StopMutex mutex;
    std::stop_source abort;
    const StopToken stop = StopToken::make(clock, abort.get_token());
    ASSERT_TRUE(mutex.try_lock());
    std::promise<void> waiting;
    std::jthread other([&, about_to_wait = waiting.get_future()] {
      about_to_wait.wait();  // set just before the lock, on this test's own thread
      // A pause that makes it likely the waiter blocks first; the outcome is the
      // same when the release or stop comes before the lock.
      std::this_thread::sleep_for(1ms);
      if (row.stop) {
        abort.request_stop();
      } else {
        mutex.unlock();
      }
    });
    waiting.set_value();
    StopLock lock(mutex, stop);
    EXPECT_EQ(static_cast<bool>(lock), row.expected);
    other.join();
    EXPECT_FALSE(mutex.try_lock());  // held by `lock`, or still by the test
  }
}

// Several scans of one account, some stopped while they wait: the lock is
// never held twice and every one that was not stopped gets it.
TEST(StopMutex, ExclusiveUnderContentionWithStoppedWaiters) {
  auto clock = std::make_shared<FakeClock>();
  StopMutex mutex;
  std::atomic<int> inside{0}, entered{0}, gave_up{0};
  std::stop_source abort_half;
  {
    std::vector<std::jthread> scans;
    for (int t = 0; t < 8; ++t) {
      scans.emplace_back([&, t] {
        const StopToken stop = StopToken::make(clock, t % 2 ? abort_half.get_token() : std::stop_token{});
        for (int i = 0; i < 200; ++i) {
          StopLock lock(mutex, stop);
          if (!lock) {
            ++gave_up;
            continue;
          }
          EXPECT_EQ(inside.fetch_add(1), 0);
          ++entered;
          inside.fetch_sub(1);
        }
      });
    }
    std::this_thread::sleep_for(1ms);
    abort_half.request_stop();
  }
  EXPECT_EQ(entered + gave_up, 1600);
  EXPECT_GE(entered.load(), 800);
}

}  // namespace
}  // namespace bjw
