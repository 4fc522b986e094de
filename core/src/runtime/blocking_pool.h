#pragma once
// A bounded pool of worker threads for blocking work (model loading,
// generation, key derivation, file work): N workers and a queue of at most
// `capacity` jobs that wait for a worker.
//
//   bjw::BlockingPool pool(2, 16);
//   bjw::Result<std::future<int>> job = pool.submit([] { return derive_key(); });
//   if (!job) return std::unexpected(job.error());          // full or stopped
//   if (!bjw::wait_ready(*job, stop)) return abandoned();   // the job still runs
//   int key = job->get();                                    // rethrows the job's exception
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "records/error.h"

namespace bjw {

class BlockingPool {
 public:
  // Starts `workers` threads (at least one) at once. `capacity` counts the
  // jobs not yet taken by a worker (at least one). When not one can be
  // started, the pool is stopped from the start and every submit fails.
  BlockingPool(std::size_t workers, std::size_t capacity);
  // Takes no new jobs, drops the queued ones (their futures report a broken
  // promise) and waits for the running ones to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`; its future holds the result or the job's exception. Fails
  // with pool_full when `capacity` jobs already wait for a worker, and
  // with pool_stopped after shutdown(). Thread-safe.
  template <class F>
  Result<std::future<std::invoke_result_t<F>>> submit(F job) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(job));
    auto future = task.get_future();
    if (auto queued = enqueue(std::move(task)); !queued) return std::unexpected(queued.error());
    return future;
  }

  // As the destructor, without waiting; later submits fail. Thread-safe.
  void shutdown();
  // Jobs waiting for a worker.
  std::size_t queued() const;

 private:
  Result<void> enqueue(std::move_only_function<void()> job);
  void work(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::move_only_function<void()>> queue_;  // guarded by mu_
  bool stopped_ = false;                               // guarded by mu_
  const std::size_t capacity_;
  std::vector<std::jthread> workers_;  // last member: joined before the rest goes
};

}  // namespace bjw
