#pragma once
// The stage-2 road of a batch scan, after its records are merged, saved and
// announced: per candidate, in order, the "llm-scan-pending" event, a new
// full fetch (a failure is logged and the headers-only copy is rated), the
// five body checks, the model request on the batch's engine, the verdict, the
// learning of a lifted sender, the replacement of the stored record, the save
// and one "findings-updated" with that record; then the tray counts once.
//
//   const ScanContext ctx = make_scan_context(app.state, account, [&] {
//     return reload_lemonade_model_for_scan(app, stop); });
//   RatedBatch rated = scan_messages(ctx, account, messages, *app.clock, stop);
//   ... merge, save, "findings-updated", refresh_tray_counts ...
//   run_stage2_road(app, ctx, account, rated, stop);
//
// Runs on the caller's thread, one candidate at a time; takes one state lock
// at a time and none while it fetches or the model works. A stop while it
// waits (fetch, model, locks) unwinds with Abandoned: what earlier candidates
// saved stays, the candidate under way is dropped with no further event.
#include <string>

#include "handle/app_handle.h"
#include "llm/stage2.h"
#include "rating/batch_rating.h"
#include "records/finding_record.h"

namespace bjw {

inline constexpr std::string_view kLlmScanPendingEvent = "llm-scan-pending";

// {"accountId": the lower-case UUID, "messageId": the record's message id}.
std::string llm_scan_pending_payload(const Uuid& account_id, const std::string& message_id);

// Without an engine in `ctx` nothing happens (no event, no tray refresh).
void run_stage2_road(AppHandle& app, const ScanContext& ctx, const MailAccount& account, const RatedBatch& batch,
                     const StopToken& stop);

// What one candidate's model request gave.
struct Stage2Outcome {
  std::optional<Stage2Verdict> verdict;  // none: no usable answer (request error or unreadable answer)
  std::string failure;                   // the request's error text, when there was one
};

// The stage-1 findings a record hands the model: the findings of every report
// but those of the check table's stage-2 rows (the body checks, `local_llm`),
// report by report in the stored order.
std::vector<ScanFinding> collect_header_check_findings(const ScanResult& result);

// Asks the model with the earlier findings (the stage-1 findings, then those
// of the body checks in table order) and the message's trust context.
using AskStage2Model =
    std::function<Stage2Outcome(const std::vector<ScanFinding>& earlier, const SenderTrustContext& trust)>;

// The stage-2 finish of one record, shared by the batch's road and the
// re-run of one stored message: `record` is the batch's stage-1 record or the
// stored one, `message` the message stage 2 rates. Puts the body reports, the
// learned-clean pass, the `local_llm` report (not run with the check-failed text
// when there was no usable answer) and the trust pass in place of the reports
// with the same ids, then the correction (only without a hard finding), the
// learned-clean note, score and band, and learns the sender (only an
// authenticated one) when the correction stands. Changes neither the findings
// list nor its file.
FindingRecord finish_stage2_record(AppHandle& app, const ScanContext& ctx, const MailAccount& account,
                                   FindingRecord record, const MailMessage& message, const AskStage2Model& ask_model);

// Puts `record` in place of the stored record of the same account and
// message id (byte for byte), taking over its `seen` and `user_override`,
// and gives it back as it now stands; when none is stored (deleted
// meanwhile, trimmed) nothing is inserted and none is returned.
std::optional<FindingRecord> put_stage2_record(AppState& state, FindingRecord record);

}  // namespace bjw
