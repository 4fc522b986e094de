#pragma once
// The update scheduler: one background task that checks for a newer version
// 45 s after it starts and then 1,800 s after the end of each cycle, tells the
// page ("scheduled-update-found"), and installs on its own when the user
// allows it and the chosen interval has passed. And the check after scans: at
// most one per 300 s (wall clock) for the whole process, in a detached thread.
// With no interval chosen ("Off (manual only)") neither checks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/stop.h"
#include "handle/app_handle.h"
#include "update/update_check.h"

namespace bjw {

inline constexpr std::chrono::seconds kSchedulerFirstWait{45};
inline constexpr std::chrono::seconds kSchedulerCycleWait{1800};
inline constexpr std::uint64_t kAfterScanCheckGapSecs = 300;

// "monthly" 30 days, "weekly" 7 days, any other text 1 day; none: never due.
std::optional<std::chrono::seconds> update_interval(const std::optional<std::string>& stored);

// The body of the scheduler task; returns only when `stop` stops (or the
// process restarts after an automatic installation).
void update_scheduler_loop(AppHandle& app, UpdateService& service, const StopToken& stop);

// Aborts the running scheduler task (without waiting for it) and starts a new
// one on `app`'s clock, whose interval counts afresh. The slot's mutex is held
// across the start, so overlapping restarts leave exactly one task.
void restart_update_scheduler(const std::shared_ptr<AppHandle>& app, const UpdateService& service);

// The start-up's one call of restart_update_scheduler, on a thread of its own
// that nobody waits for.
void start_update_scheduler_task(std::shared_ptr<AppHandle> app, UpdateService service);

// The trigger at the end of each account scan: unless no interval is chosen
// or a check started here less than 300 s ago (by `last_start`, seconds since the epoch, 0: never),
// starts check_update_after_scan detached and returns true. No lock, no
// waiting; of callers that read the same stamp only one starts a check.
bool spawn_update_check_after_scan(const std::shared_ptr<AppHandle>& app, const UpdateService& service,
                                   std::atomic<std::uint64_t>& last_start);

// One check; reports to the page, never installs. A failure is logged at debug level.
void check_update_after_scan(AppHandle& app, UpdateService& service);

}  // namespace bjw
