#pragma once
// One scan of one mail account, and the scan of all accounts that the user
// starts. Both run on the calling task's thread and end on `stop`.
#include "handle/app_handle.h"
#include "rating/batch_rating.h"
#include "records/uuid.h"
#include "runtime/stop.h"

namespace bjw {

inline constexpr std::size_t kNewMailCap = 50;

// Fetches the account's new messages since its watermark (once they are in,
// a failure noted before is over: clear_scan_failure), rates and publishes
// them (rate_and_publish: merge, save, then the new watermark stored, so a
// later time-out does not fetch them again, then "findings-updated" with the
// batch's records, the tray's counts and the stage-2 candidates), and
// reconciles: drops the findings of messages no longer on the server. A scan may therefore save the
// findings and emit "findings-updated" once more at the end, the last time (payload "[]")
// only when the reconcile dropped records. An empty batch saves and emits
// nothing before the reconcile. Scans of one account are serialised. The watermark is written
// back only while the account's connection data are unchanged; an IMAP
// watermark never moves backwards, except when the mailbox's UIDVALIDITY
// changed, which starts the account afresh. `scans_in_progress` is raised for
// the scan and lowered however it ends. Errors: "Konto nicht gefunden", the
// fetch's error, "Zeitueberschreitung beim IMAP-Abruf (VPN/Netzwerk pruefen)".
// A stop unwinds with Abandoned.
Result<ScanCounts> scan_account(AppHandle& app, const Uuid& account_id, const StopToken& stop);

// Sent with the whole `scan_failures` list whenever it changes.
inline constexpr std::string_view kScanFailuresEvent = "scan-failures";

// Tells the page (the event) and the tray the changed `scan_failures` list;
// whoever changes the list calls it after releasing the lock.
void publish_scan_failures(AppHandle& app, const std::vector<ScanFailureDto>& failures);

// Notes that the latest scan of the account failed now with `error`: its
// entry of `scan_failures` (label as stored) is replaced by one at the end and
// the list is sent. An account no longer stored is not noted (none).
std::optional<ScanFailureDto> note_scan_failure(AppHandle& app, const Uuid& account_id, const Error& error);
// The account's entry leaves `scan_failures` (its scan succeeded, or the
// account went); the list is sent only when it changed.
void clear_scan_failure(AppHandle& app, const Uuid& account_id);

// Every stored account in turn, each under the user-scan time limit; a failing
// or timed-out account is logged ("Scan fuer Konto {} fehlgeschlagen: {}"),
// noted (note_scan_failure) and listed in `failed_accounts`, and the others go
// on. The summed counts of the accounts that succeeded. A stop of `stop`
// itself unwinds with Abandoned.
ScanCounts scan_all_accounts(AppHandle& app, const StopToken& stop);

}  // namespace bjw
