#include "scan/rate_and_publish.h"

#include "records/json.h"
#include "stage2/engine_readiness.h"
#include "stage2/stage2_road.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {

ScanCounts rate_and_publish(AppHandle& app, const MailAccount& account, const std::vector<MailMessage>& messages,
                            const StopToken& stop, const std::function<void()>& after_save,
                            const std::function<void(std::size_t rated)>& on_rated) {
  const ScanContext ctx =
      make_scan_context(app.state, account, [&] { return reload_lemonade_model_for_scan(app, stop); });
  const RatedBatch rated = scan_messages(ctx, account, messages, *app.clock, stop, on_rated);

  // An account removed while its mail was being rated takes its findings with it:
  // none of this batch comes back. The removal drops the account before its
  // findings, so asking for the account under the findings lock leaves no gap
  // between the question and the merge for the removal to fall into.
  std::vector<FindingRecord> copies = rated.records;  // made before the lock is taken
  const bool merged = app.state.findings.write([&](auto& list) {
    if (!copy_account(app.state, account.id)) return false;
    merge_batch_findings(list, std::move(copies));
    return true;
  });
  if (!merged) return rated.counts;
  if (!rated.records.empty()) save_findings(app.storage, app.state);
  if (after_save) after_save();
  if (!rated.records.empty()) app.events.emit(kFindingsUpdatedEvent, to_json(rated.records));
  refresh_tray_counts(app.state, app.tray);
  run_stage2_road(app, ctx, account, rated, stop);
  return rated.counts;
}

}  // namespace bjw
