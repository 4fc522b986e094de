#pragma once
// Scans the user starts from the page: the ordinary scan of every account,
// and the rescan of the newest mail of every account. Blocking; call from a
// command task. A stop of `stop` unwinds with Abandoned.
#include "records/command_results.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// The most messages a rescan reads per account, IMAP and POP3 alike.
inline constexpr std::size_t kRescanCap = 500;

// `scan_all_accounts`: new mail above each watermark; failing accounts are
// logged there and skipped.
ScanCounts trigger_scan(AppHandle& app, const StopToken& stop);

// Every enabled account in list order, one after the other: the newest
// kRescanCap messages (IMAP: the highest UIDs, the listing bounded by
// `app.limits.imap_fetch`; POP3: the last listed, by "TOP n 0", then QUIT),
// then the road of the ordinary scan (rate_and_publish): the readiness step
// of the stage-2 engine, stage 1, the merge in place (a record of the same message keeps its
// `seen` and `user_override`; others are appended; the last 500 remain), the
// save, "findings-updated", the tray's recount, and stage 2 for the gate's
// candidates (run_stage2_road: "llm-scan-pending", full fetch, model, record
// replaced keeping `seen` and `user_override`). Unlike the ordinary scan it
// leaves the watermarks, `scans_in_progress` and the reconciliation alone. A
// failing account is logged ("Erneute Pruefung fuer Konto {} fehlgeschlagen:
// {}"), noted (note_scan_failure), listed in `failed_accounts` and adds
// nothing; disabled accounts add nothing. Never fails.
ScanCounts rescan_now(AppHandle& app, const StopToken& stop);

}  // namespace bjw
