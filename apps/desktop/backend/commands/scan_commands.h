#pragma once
// Scans the user starts from the page: the ordinary scan of every account,
// and the rescan of the newest mail of every account. Blocking; call from a
// command task. A stop of `stop` unwinds with Abandoned.
#include "records/command_results.h"
#include "runtime/stop.h"
#include "scan/scan_app.h"

namespace bjw {

// The most messages a rescan reads per account, IMAP and POP3 alike.
inline constexpr std::size_t kRescanCap = 500;

// `scan_all_accounts`: new mail above each watermark; failing accounts are
// logged there and skipped.
ScanCounts trigger_scan(ScanApp& app, const StopToken& stop);

// Every enabled account in list order, one after the other: the newest
// kRescanCap messages (IMAP: the highest UIDs, the listing bounded by
// `app.limits.imap_fetch`; POP3: the last listed, by "TOP n 0", then QUIT),
// rated and merged in place (a record of the same message keeps its `seen` and
// `user_override`; others are appended; the last 500 remain), saved, sent with
// "findings-updated" and recounted on the tray. Unlike the ordinary scan it
// leaves the watermarks, `scans_in_progress` and the reconciliation alone. A
// failing account is logged ("Erneute Pruefung fuer Konto {} fehlgeschlagen:
// {}") and adds nothing; disabled accounts add nothing. Never fails.
ScanCounts rescan_now(ScanApp& app, const StopToken& stop);

}  // namespace bjw
