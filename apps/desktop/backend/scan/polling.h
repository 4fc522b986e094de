#pragma once
// The polling tasks: one per enabled account, scanning it at once and then
// every poll interval, each cycle under its own time limit. Restarting aborts
// every task without waiting for it and starts new ones from the settings.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "records/uuid.h"
#include "runtime/task.h"
#include "scan/scan_account.h"

namespace bjw {

inline constexpr std::uint64_t kMinPollIntervalSecs = 60;
// About 100 years: far beyond any wish, and small enough that a clock's time
// point plus the interval cannot overflow.
inline constexpr std::uint64_t kMaxPollIntervalSecs = 3'155'760'000;

// A running task of the application state's task maps; dropping the last
// handle aborts it without waiting.
class BackgroundTask {
 public:
  explicit BackgroundTask(Task task) : task_(std::move(task)) {}
  void abort() { task_.request_stop(); }
  std::shared_future<void> ended() const { return task_.ended(); }

 private:
  Task task_;
};

// A configured interval of 60 s or less gives 60 s; one above the maximum the maximum.
std::chrono::seconds effective_poll_interval(std::uint64_t configured_secs);

// Aborts all polling tasks and starts one per enabled account, under the
// `polling_tasks` lock for its whole run (two restarts never interleave).
// The tasks share `app`.
void restart_polling(const std::shared_ptr<AppHandle>& app);

// Aborts all polling tasks; the returned futures become ready when they have
// ended (for shutdown and tests).
std::vector<std::shared_future<void>> stop_polling(AppHandle& app);

// One polling cycle: the account scan, then the update-check trigger. A stop
// of `cycle` unwinds with Abandoned (the trigger is not called).
Result<ScanCounts> background_scan_account(AppHandle& app, const Uuid& account_id, const StopToken& cycle);

// The body of one polling task; returns only when `stop` stops. A failed or
// timed-out cycle is logged and noted (note_scan_failure).
void poll_account_loop(const std::shared_ptr<AppHandle>& app, std::chrono::seconds interval, const Uuid& account_id,
                       const StopToken& stop);

}  // namespace bjw
