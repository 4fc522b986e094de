#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;

// Holds the pool's workers until the test opens it.
struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
};

TEST(BlockingPool, RunsJobsAndHandsBackResultsAndExceptions) {
  BlockingPool pool(2, 8);
  auto answer = pool.submit([] { return 42; });
  auto failure = pool.submit([]() -> int { throw std::runtime_error("kaputt"); });
  ASSERT_TRUE(answer && failure);
  EXPECT_EQ(answer->get(), 42);
  EXPECT_THROW(failure->get(), std::runtime_error);
}

TEST(BlockingPool, RefusesWhenTheQueueIsFullOrThePoolStopped) {
  Gate gate;
  BlockingPool pool(2, 3);
  std::atomic<int> started{0};
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 2; ++i) {
    jobs.push_back(*pool.submit([&] {
      ++started;
      gate.opened.wait();
    }));
  }
  while (started < 2) std::this_thread::yield();  // both workers busy
  for (int i = 0; i < 3; ++i) jobs.push_back(*pool.submit([] {}));
  EXPECT_EQ(pool.queued(), 3u);
  const auto full = pool.submit([] {});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kPoolFullText);

  pool.shutdown();
  const auto stopped = pool.submit([] {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kPoolStoppedText);
  gate.open();
  jobs[0].get();
  jobs[1].get();
  for (std::size_t i = 2; i < jobs.size(); ++i) EXPECT_THROW(jobs[i].get(), std::future_error);  // dropped
}

TEST(BlockingPool, DestructionWaitsForRunningJobs) {
  Gate gate;
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
  std::jthread opener;
  {
    BlockingPool pool(1, 1);
    ASSERT_TRUE(pool.submit([&] {
      started = true;
      gate.opened.wait();
      finished = true;
    }));
    while (!started) std::this_thread::yield();
    opener = std::jthread([&] { gate.open(); });
  }
  EXPECT_TRUE(finished);
}

TEST(BlockingPool, SubmitsFromManyThreads) {
  BlockingPool pool(3, 1000);
  std::atomic<int> sum{0};
  {
    std::vector<std::jthread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        std::vector<std::future<void>> mine;
        for (int i = 0; i < 100; ++i) mine.push_back(*pool.submit([&] { sum += 1; }));
        for (auto& f : mine) f.get();
      });
    }
  }
  EXPECT_EQ(sum.load(), 400);
}

}  // namespace
}  // namespace bjw
