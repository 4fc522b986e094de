#include "scan/polling.h"

#include <algorithm>

#include "runtime/module_log.h"

namespace bjw {

namespace {

// Looked up per call: a logger registered later (a level change, a test's
// capture) is the one used.
std::shared_ptr<spdlog::logger> polling_log() { return module_logger("polling"); }

std::vector<std::shared_future<void>> take_all(std::map<Uuid, std::shared_ptr<BackgroundTask>>& tasks) {
  std::vector<std::shared_future<void>> ended;
  for (auto& [id, task] : tasks) {
    ended.push_back(task->ended());
    task->abort();
  }
  tasks.clear();
  return ended;
}

}  // namespace

std::chrono::seconds effective_poll_interval(std::uint64_t configured_secs) {
  return std::chrono::seconds{std::clamp(configured_secs, kMinPollIntervalSecs, kMaxPollIntervalSecs)};
}

void restart_polling(const std::shared_ptr<AppHandle>& app) {
  app->state.polling_tasks.write([&](auto& tasks) {
    take_all(tasks);
    const std::chrono::seconds interval = effective_poll_interval(app->state.poll_interval_secs.copy());
    const std::vector<Uuid> ids = account_ids(app->state, AccountSet::Enabled);
    for (const Uuid& id : ids) {
      Task task = Task::spawn(
          "polling " + id.to_string(),
          [app, interval, id](const StopToken& stop) { poll_account_loop(app, interval, id, stop); }, app->clock);
      if (task.valid()) tasks[id] = std::make_shared<BackgroundTask>(std::move(task));
    }
  });
}

std::vector<std::shared_future<void>> stop_polling(AppHandle& app) {
  return app.state.polling_tasks.write([](auto& tasks) { return take_all(tasks); });
}

Result<ScanCounts> background_scan_account(AppHandle& app, const Uuid& account_id, const StopToken& cycle) {
  Result<ScanCounts> outcome = scan_account(app, account_id, cycle);
  if (app.after_scan) app.after_scan(app);
  return outcome;
}

void poll_account_loop(const std::shared_ptr<AppHandle>& app, std::chrono::seconds interval, const Uuid& account_id,
                       const StopToken& stop) {
  Ticker ticker(stop, interval);
  while (ticker.wait_next()) {
    const StopToken cycle = stop.child_for(app->limits.polling_cycle);
    auto outcome = catch_abandoned(cycle, [&] { return background_scan_account(*app, account_id, cycle); });
    // A failure reaches the page too (note_scan_failure): the log alone would
    // leave the user believing the mailbox is watched.
    if (outcome && !*outcome) {
      polling_log()->warn("Hintergrund-Scan fuer Konto {} fehlgeschlagen: {}", account_id.to_string(),
                          outcome->error().message);
      note_scan_failure(*app, account_id, outcome->error());
    } else if (!outcome && outcome.error() == StopReason::deadline) {
      polling_log()->warn("Hintergrund-Scan fuer Konto {} nach {} Min. abgebrochen (Zeitueberschreitung)",
                          account_id.to_string(),
                          std::chrono::duration_cast<std::chrono::minutes>(app->limits.polling_cycle).count());
      note_scan_failure(*app, account_id, Error(ErrorCode::scan_timeout));
    }
  }
}

}  // namespace bjw
