#pragma once
// Tasks: a thread of their own with cooperative abort, whose handle never
// blocks when dropped; and the ticker of periodic work.
//
//   bjw::Task task = bjw::Task::spawn("poll", [app](const bjw::StopToken& stop) {
//     bjw::Ticker ticker(stop, 300s);
//     while (ticker.wait_next()) run_cycle(app, stop.child_for(2700s));
//   });
//   auto ended = task.ended();  // optional: to wait for the end later
//   task = {};                  // requests stop and returns at once
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/clock.h"
#include "runtime/stop.h"

namespace bjw {

// Names the calling thread `name`, cut to the 15 bytes Linux keeps, so tools
// such as top -H show which task spends the time.
void name_this_thread(std::string_view name) noexcept;

class Task {
 public:
  using Body = std::move_only_function<void(const StopToken&)>;

  Task() = default;  // no task

  // Starts `body` on a thread of its own, named `name`, with a token (on `clock`) that stops
  // on request_stop() or when the handle is dropped. The body owns what it
  // captured and must capture nothing that the spawner may free (copy it or
  // share it); the captures are freed before ended() becomes ready. An
  // exception leaving the body ends the task and is logged with `name`:
  // Abandoned at debug level, anything else at error level. When no thread
  // can be started, logs an error and returns an invalid handle.
  static Task spawn(std::string name, Body body, std::shared_ptr<Clock> clock = real_clock());

  Task(Task&&) noexcept = default;
  // Drops the old task as the destructor does, then takes `other`'s.
  Task& operator=(Task&& other) noexcept;
  // Requests stop and detaches: never waits for the body.
  ~Task();

  void request_stop();
  bool valid() const { return ended_.valid(); }
  bool done() const;
  // Ready once the body has ended; copies stay valid after the handle is gone.
  std::shared_future<void> ended() const { return ended_; }

 private:
  void drop();

  std::jthread thread_;
  std::shared_future<void> ended_;
};

// Runs `job` on a thread that nobody joins or stops: for one blocking call
// without a time-out of its own (a name look-up), whose caller waits only as
// long as it wants and may leave before the job ends. The job owns what it
// captured (copies or shared pointers). An exception leaving it is logged and
// ends only the job. False when no thread could be started.
bool run_detached(std::move_only_function<void()> job) noexcept;

// Periodic ticks for one task: the first tick at once, then one every
// `interval`. A tick taken late is not made up for: the next one is due a full
// interval after the late one. Used by one thread at a time.
class Ticker {
 public:
  Ticker(StopToken stop, Clock::duration interval);

  // Waits for the next tick; false when the token stopped first.
  bool wait_next();

 private:
  StopToken stop_;
  Clock::duration interval_;
  Clock::time_point due_;
};

}  // namespace bjw
