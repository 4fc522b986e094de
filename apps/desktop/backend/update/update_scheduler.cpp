#include "update/update_scheduler.h"

#include "runtime/module_log.h"
#include "runtime/task.h"
#include "scan/polling.h"
#include "update/update_install.h"

namespace bjw {
namespace {

constexpr const char* kSchedulerLog = "update_scheduler";
constexpr const char* kCommandsLog = "commands";

// One cycle: the check while an interval is chosen ("Off" means manual
// only), the installation only when due and allowed.
void run_scheduler_cycle(AppHandle& app, UpdateService& service, const StopToken& stop, Clock::time_point& reference) {
  const auto interval = update_interval(app.state.update_check_interval.copy());
  if (!interval) return;
  const auto now = stop.clock()->now();
  const auto elapsed =
      now > reference ? std::chrono::duration_cast<std::chrono::seconds>(now - reference) : std::chrono::seconds{0};
  const bool due = elapsed >= *interval;
  if (due) reference = now;
  auto found = check_update_with_notes(app.state, service, stop);
  if (!found) {
    module_logger(kSchedulerLog)->warn("Update-Pruefung (Hintergrund) fehlgeschlagen: {}", found.error().message);
    return;
  }
  app.events.emit("scheduled-update-found", available_update_json(*found));
  if (!*found || !due || !app.state.update_auto_install.copy()) return;
  const Error failed = install_latest_update(app.events, app.clock, service, stop);
  module_logger(kSchedulerLog)->warn("Automatische Update-Installation (Hintergrund) fehlgeschlagen: {}",
                                     failed.message);
}

}  // namespace

std::optional<std::chrono::seconds> update_interval(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  if (*stored == "monthly") return std::chrono::seconds{2'592'000};
  if (*stored == "weekly") return std::chrono::seconds{604'800};
  return std::chrono::seconds{86'400};
}

void update_scheduler_loop(AppHandle& app, UpdateService& service, const StopToken& stop) {
  if (!sleep_for(stop, kSchedulerFirstWait)) return;
  // Set only after the first wait: the first cycle of every task is never due.
  Clock::time_point reference = stop.clock()->now();
  do {
    run_scheduler_cycle(app, service, stop, reference);
  } while (sleep_for(stop, kSchedulerCycleWait));
}

void restart_update_scheduler(const std::shared_ptr<AppHandle>& app, const UpdateService& service) {
  app->state.update_scheduler_task.write([&](std::shared_ptr<BackgroundTask>& slot) {
    if (slot) slot->abort();
    slot.reset();
    Task task = Task::spawn(
        "update-scheduler",
        [app, service = service](const StopToken& stop) mutable { update_scheduler_loop(*app, service, stop); }, app->clock);
    if (task.valid()) slot = std::make_shared<BackgroundTask>(std::move(task));
  });
}

void start_update_scheduler_task(std::shared_ptr<AppHandle> app, UpdateService service) {
  if (!run_detached([app = std::move(app), service = std::move(service)] { restart_update_scheduler(app, service); }))
    module_logger(kSchedulerLog)->error("Update-Planer konnte nicht gestartet werden");
}

bool spawn_update_check_after_scan(const std::shared_ptr<AppHandle>& app, const UpdateService& service,
                                   std::atomic<std::uint64_t>& last_start) {
  if (!app->state.update_check_interval.copy()) return false;  // "Off": manual only
  const std::uint64_t now = app->clock->unix_now();
  std::uint64_t last = last_start.load();
  if (last != 0 && (now > last ? now - last : 0) < kAfterScanCheckGapSecs) return false;
  if (!last_start.compare_exchange_strong(last, now)) return false;
  // Detached: the scan that called us never waits for the update server, and
  // the check (which has time limits of its own) is not stopped with any task.
  return run_detached([app, service = service]() mutable { check_update_after_scan(*app, service); });
}

void check_update_after_scan(AppHandle& app, UpdateService& service) {
  auto found = check_update_with_notes(app.state, service, StopToken{});
  if (!found) {
    module_logger(kCommandsLog)->debug("Update-Pruefung beim Mail-Check fehlgeschlagen: {}", found.error().message);
    return;
  }
  app.events.emit("scheduled-update-found", available_update_json(*found));
}

}  // namespace bjw
