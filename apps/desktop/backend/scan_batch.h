#pragma once
// The batch scan of one account's newly fetched, headers-only messages: the
// scan context (copies taken once, one lock at a time), the stage-1 rating of
// each message, the stage-2 gate, the records, the merge into the findings
// list, the save and the notifications. Stage-2 candidates are queued; the
// model stage that takes them comes later.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "heuristics/blocklist_checker.h"
#include "mail/mail_message.h"
#include "records/finding_record.h"
#include "records/learned.h"
#include "records/settings.h"
#include "runtime/stop.h"
#include "scan_app.h"
#include "text/texts.h"

namespace bjw {

inline constexpr std::size_t kMaxFindings = 500;

struct ScanCounts {
  std::uint64_t scanned = 0;
  std::uint64_t with_findings = 0;
  bool operator==(const ScanCounts&) const = default;
};

struct Stage2Candidate {
  MailMessage message;
  std::uint64_t record_index = 0;  // position of its record in the batch's records
};

struct BlocklistCheckerLists {
  BlocklistCheckers domain_checkers;  // "dnsbl" and "abuse_ch", in source order
  BlocklistCheckers ip_checkers;      // "ip_rbl", in source order
};

// The checkers of the enabled sources; disabled ones are skipped.
BlocklistCheckerLists make_blocklist_checkers(const std::vector<BlocklistSourceDto>& sources);

// The state of one batch, filled once at its start.
struct ScanContext {
  Lang language = 0;
  std::shared_ptr<Stage2Engine> engine;
  std::vector<StoredWhitelistEntry> whitelist;
  BlocklistCheckerLists checkers;
  std::string mailbox_domain;  // after the last "@" of the user name, unchanged
  std::vector<LearnedSpamEntry> learned_spam;
  std::vector<LearnedCleanEntry> learned_clean;
  bool autopilot = false;
  std::vector<FindingRecord> records;
  std::vector<Stage2Candidate> candidates;
  ScanCounts counts;
};

// Copies language, the loaded engine, whitelist, block-list checkers, learned
// spam, learned clean and the autopilot flag, in this order, each under its
// own read lock.
ScanContext make_scan_context(const AppState& state, const MailAccount& account, std::size_t batch_size);

// One message's stage-1 outcome.
struct Stage1Rating {
  ScanResult result;
  bool whitelisted = false;
  bool authenticated = false;
  std::optional<AutoLearnedDto> auto_learned;
};

Stage1Rating rate_message(const MailMessage& message, const ScanContext& ctx, const MailAccount& account);

struct GateDecision {
  bool candidate = false;
  std::uint8_t score = 0;
  std::uint8_t band = 0;
};

// Decides stage 2 for a message and adds the not-run `local_llm` report to
// `result` when it will not run; then score and band.
GateDecision stage2_gate(ScanResult& result, bool whitelisted, bool authenticated, bool engine_ready, Lang lang);

FindingRecord build_finding_record(const MailAccount& account, const MailMessage& message, ScanResult result,
                                   std::optional<AutoLearnedDto> auto_learned, std::uint64_t scanned_at_unix);

// Merges a batch into the list: a record with the same account and message id
// (byte for byte) is replaced in place, keeping its `seen` and `user_override`;
// any other is appended. Then only the last kMaxFindings records remain.
void merge_batch_findings(std::vector<FindingRecord>& list, std::vector<FindingRecord> batch);

// The whole batch: context, rating, gate, records, merge, save, the
// "findings-updated" event with the batch's records (when there are any) and
// the tray counts. `after_merge` runs once the merge and its save are done
// (the account scan stores its watermark there). Never fails; a stop unwinds
// with Abandoned at the waits between messages.
ScanCounts scan_messages(ScanApp& app, const MailAccount& account, const std::vector<MailMessage>& messages,
                         const StopToken& stop, const std::function<void()>& after_merge = {});

}  // namespace bjw
