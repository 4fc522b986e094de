/*
 * Checks the pool that runs blocking jobs on a fixed number of workers behind a bounded queue.
 * submit gives either a future, which carries the job's result or exception, or an error when the
 * queue is full or the pool has stopped. The tests park workers on a Gate to bring the pool into a
 * known state, and must open it on every way out, since the pool's destructor waits for running
 * jobs.
 */
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;

// Holds the pool's workers until the test opens it.
struct Gate {
  std::promise<void> open_promise;
  // Initialised from open_promise, so it must stay declared after it. A shared future lets several
  // workers wait on the one promise.
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
};

// True once `started` is set, within a bound no busy machine reaches.
bool came(std::future<void>& started) { return started.wait_for(30s) == std::future_status::ready; }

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
  // With both workers parked and three jobs queued, the sixth submission is the first to find no
  // room.
  BlockingPool pool(2, 3);
  std::array<std::promise<void>, 2> started;
  std::vector<std::future<void>> jobs;
  for (auto& start : started) {
    jobs.push_back(*pool.submit([&] {
      start.set_value();
      gate.opened.wait();
    }));
  }
  // Until both jobs have started they may still sit in the queue and take up room, which would
  // make the counts below depend on timing.
  for (auto& start : started) {  // both workers busy
    if (auto future = start.get_future(); !came(future)) {
      gate.open();
      FAIL() << "a worker did not start its job";
    }
  }
  for (int i = 0; i < 3; ++i) jobs.push_back(*pool.submit([] {}));
  EXPECT_EQ(pool.queued(), 3u);
  const auto full = pool.submit([] {});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, Error(ErrorCode::pool_full).message);

  // The gate is still closed here, so shutdown must return without waiting for the two running
  // jobs.
  pool.shutdown();
  const auto stopped = pool.submit([] {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, Error(ErrorCode::pool_stopped).message);
  gate.open();
  // Running jobs finish normally after shutdown; the three queued ones never run, and their
  // futures report a broken promise.
  jobs[0].get();
  jobs[1].get();
  for (std::size_t i = 2; i < jobs.size(); ++i) EXPECT_THROW(jobs[i].get(), std::future_error);  // dropped
}

TEST(BlockingPool, DestructionWaitsForRunningJobs) {
  Gate gate;
  std::atomic<bool> finished{false};
  std::promise<void> started;
  auto running = started.get_future();
  std::jthread opener;
  {
    BlockingPool pool(1, 1);
    ASSERT_TRUE(pool.submit([&] {
      started.set_value();
      gate.opened.wait();
      finished = true;
    }));
    if (!came(running)) {
      gate.open();
      FAIL() << "the worker did not start the job";
    }
    // The job can finish only after this thread opens the gate, about when the pool's destructor
    // begins. A destructor that did not wait could leave `finished` false.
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
        // At most 400 jobs can be queued against room for 1000, so no submission is refused and
        // the result can be dereferenced unchecked.
        for (int i = 0; i < 100; ++i) mine.push_back(*pool.submit([&] { sum += 1; }));
        for (auto& f : mine) f.get();
      });
    }
  }
  EXPECT_EQ(sum.load(), 400);
}

}  // namespace
}  // namespace bjw
