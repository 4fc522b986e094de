/*
 * Runs queued jobs on a fixed set of threads, oldest first. `enqueue` refuses work at once when
 * the queue is full or the pool stopped; it never waits for room. `shutdown` drops the waiting
 * jobs but lets running ones finish, and the destructor blocks until they have. `mu_` guards the
 * queue and the stop flag between callers and workers.
 */
#include "runtime/blocking_pool.h"

#include <algorithm>
#include <system_error>

#include "runtime/module_log.h"
#include "runtime/task.h"

namespace bjw {

BlockingPool::BlockingPool(std::size_t workers, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i)
      workers_.emplace_back([this](std::stop_token stop) {
        name_this_thread("pool-worker");
        work(stop);
      });
  } catch (const std::system_error& e) {
    module_logger("runtime")->error("Nur {} von {} Arbeitsthreads gestartet: {}", workers_.size(), workers, e.what());
    // With some threads running the pool carries on with those; with none, jobs would wait
    // forever, so `enqueue` must refuse them.
    if (workers_.empty()) stopped_ = true;
  }
}

BlockingPool::~BlockingPool() {
  shutdown();
  for (auto& worker : workers_) worker.request_stop();
  workers_.clear();  // joins
}

void BlockingPool::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // `dropped` goes out of scope here, outside the lock: its futures break.
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

Result<void> BlockingPool::enqueue(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return fail(ErrorCode::pool_stopped);
    // Only waiting jobs count, not those already taken by a worker.
    if (queue_.size() >= capacity_) return fail(ErrorCode::pool_full);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return {};
}

void BlockingPool::work(std::stop_token stop) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mu_);
      // False means a stop request came while there was nothing to do.
      if (!wake_.wait(lock, stop, [&] { return stopped_ || !queue_.empty(); })) return;
      if (queue_.empty()) return;  // stopped
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so other workers and `enqueue` can go on meanwhile.
    job();  // a packaged_task keeps the job's exception for its future
  }
}

}  // namespace bjw
