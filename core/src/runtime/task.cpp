/*
 * A task's body runs on a jthread whose stop token becomes the abort of a root StopToken, so
 * request_stop() on the handle reaches every scope nested in the body. A shared future, taken
 * before the promise moves into the thread, reports the end. Exceptions are caught inside the
 * thread function, since one that left it would terminate the program.
 */
#include "runtime/task.h"

#include <pthread.h>

#include <system_error>

#include "runtime/module_log.h"

namespace bjw {

void name_this_thread(std::string_view name) noexcept {
  char cut[16] = {};
  name.copy(cut, sizeof cut - 1);
  ::pthread_setname_np(::pthread_self(), cut);
}

Task Task::spawn(std::string name, Body body, std::shared_ptr<Clock> clock) {
  std::promise<void> ended;
  Task task;
  task.ended_ = ended.get_future().share();
  // `name` is moved into the thread's function, so the error path below needs a copy of its own.
  const std::string label = name;
  try {
    task.thread_ = std::jthread([name = std::move(name), body = std::move(body), clock = std::move(clock),
                                 ended = std::move(ended)](std::stop_token abort) mutable {
      name_this_thread(name);
      {
        Body run = std::move(body);  // freed before `ended` is set
        try {
          run(StopToken::make(clock, abort));
        } catch (const Abandoned&) {
          module_logger("runtime")->debug("Aufgabe {} abgebrochen", name);
        } catch (const std::exception& e) {
          module_logger("runtime")->error("Aufgabe {} mit Ausnahme beendet: {}", name, e.what());
        } catch (...) {
          module_logger("runtime")->error("Aufgabe {} mit unbekannter Ausnahme beendet", name);
        }
      }
      ended.set_value();
    });
  } catch (const std::system_error& e) {
    module_logger("runtime")->error("Aufgabe {} konnte nicht gestartet werden: {}", label, e.what());
    return Task{};
  }
  return task;
}

bool run_detached(std::move_only_function<void()> job) noexcept {
  try {
    std::thread([job = std::move(job)]() mutable {
      try {
        job();
      } catch (const std::exception& e) {
        module_logger("runtime")->error("Hintergrundaufruf mit Ausnahme beendet: {}", e.what());
      } catch (...) {
        module_logger("runtime")->error("Hintergrundaufruf mit unbekannter Ausnahme beendet");
      }
    }).detach();
    return true;
  } catch (...) {  // no thread (std::system_error) or no memory for its state
    return false;
  }
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    drop();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

Task::~Task() { drop(); }

void Task::drop() {
  // A jthread joins in its destructor and when it is assigned over while joinable. Detaching here
  // first keeps both from waiting for the body.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.detach();
}

void Task::request_stop() { thread_.request_stop(); }

bool Task::done() const {
  // False for a handle without a task; the zero wait only looks at the state.
  return ended_.valid() && ended_.wait_for(std::chrono::seconds{0}) == std::future_status::ready;
}

Ticker::Ticker(StopToken stop, Clock::duration interval)
    : stop_(std::move(stop)), interval_(interval), due_(stop_.clock()->now()) {}

bool Ticker::wait_next() {
  // With a 300 s interval and a first call at 0, the tick comes at once and the next is due at
  // 300. A call at 100 sleeps until 300 and sets 600, counted from the due time so that small
  // wake-up delays do not add up. A call at 700 ticks at once and sets 1000.
  const auto now = stop_.clock()->now();
  if (now < due_) {
    if (!sleep_until(stop_, due_)) return false;
    due_ += interval_;
    // Woken far too late (a suspended machine): skip what was missed.
    if (const auto woke = stop_.clock()->now(); due_ <= woke) due_ = woke + interval_;
  } else {
    // This path does not sleep, so it has to look at the stop itself.
    if (stop_.stop_requested()) return false;
    due_ = now + interval_;
  }
  return true;
}

}  // namespace bjw
