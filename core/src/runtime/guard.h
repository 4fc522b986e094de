#pragma once
// RAII guards for scopes that a stop can abandon, and the "log and go on"
// wrapper that never swallows the abandonment.
//
//   bjw::ScopedCount busy(state.scans_in_progress);   // +1 now, -1 on every exit
//   bjw::ScopedCount busy(counter, changed);          // the same, notifying `changed` both times
//   auto undo = bjw::ScopeExit([&] { release(); });   // runs on return and unwinding
//   bjw::log_and_continue("Tray-Zahlen", [&] { update_tray(); });  // Abandoned still unwinds

#include <atomic>
#include <exception>
#include <string_view>
#include <utility>

#include "runtime/change_signal.h"
#include "runtime/module_log.h"
#include "runtime/stop.h"

namespace bjw {

// Runs `fn` when the scope ends, by return or by unwinding. Not copyable.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { fn_(); }

 private:
  F fn_;
};

// Raises `counter` by one now and lowers it by one exactly once when the
// scope ends, however it ends; with `changed`, notifies it after each step.
// The counter and the signal must outlive the guard.
template <class T>
class ScopedCount {
 public:
  explicit ScopedCount(std::atomic<T>& counter, ChangeSignal* changed = nullptr)
      : counter_(counter), changed_(changed) {
    counter_.fetch_add(1);
    if (changed_ != nullptr) changed_->notify();
  }
  ScopedCount(std::atomic<T>& counter, ChangeSignal& changed) : ScopedCount(counter, &changed) {}
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;
  ~ScopedCount() {
    counter_.fetch_sub(1);
    if (changed_ != nullptr) changed_->notify();
  }

 private:
  std::atomic<T>& counter_;
  ChangeSignal* changed_;
};

// Runs `fn()`; an exception it throws is logged at warn level with `what` and
// dropped, except Abandoned, which passes on to the task edge. For steps whose
// failure must not end the work around them.
template <class F>
void log_and_continue(std::string_view what, F&& fn) {
  try {
    std::forward<F>(fn)();
  } catch (const Abandoned&) {
    throw;
  } catch (const std::exception& e) {
    module_logger("runtime")->warn("{} fehlgeschlagen: {}", what, e.what());
  } catch (...) {
    module_logger("runtime")->warn("{} fehlgeschlagen", what);
  }
}

}  // namespace bjw
