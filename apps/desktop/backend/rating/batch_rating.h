#pragma once
// The rating of one account's newly fetched, headers-only messages: the scan
// context (copies taken once, one lock at a time), the stage-1 rating of each
// message, the stage-2 gate and the records, and the merge of a rated batch
// into the findings list. The account scan (scan_account.h) runs the steps
// that touch the state, the files and the seams. Stage-2 candidates are
// queued; the model stage that takes them comes later.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "heuristics/auth_headers.h"
#include "heuristics/blocklist_checker.h"
#include "heuristics/stage1.h"
#include "records/command_results.h"
#include "records/finding_record.h"
#include "records/learned.h"
#include "records/mail_message.h"
#include "records/settings.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "storage/mail_account.h"
#include "storage/state.h"
#include "text/texts.h"

namespace bjw {

inline constexpr std::size_t kMaxFindings = 500;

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

// The inputs of one batch, copied once at its start and read-only afterwards.
struct ScanContext {
  Lang language = kGerman;
  std::shared_ptr<Stage2Engine> engine;
  std::vector<StoredWhitelistEntry> whitelist;
  BlocklistCheckerLists checkers;
  std::string mailbox_domain;  // after the last "@" of the user name, unchanged
  AuthservTrust authserv;      // whose Authentication-Results count, and where: from the server host (a bridge: the user name)
  std::vector<LearnedSpamEntry> learned_spam;
  std::vector<LearnedCleanEntry> learned_clean;
  bool autopilot = false;
};

// Copies the language, runs `ready_engine` (the readiness step, e.g.
// reload_lemonade_model_for_scan; no lock held) for the engine, then copies
// whitelist, block-list checkers, learned spam, learned clean and the
// autopilot flag, in this order, each under its own read lock.
ScanContext make_scan_context(const AppState& state, const MailAccount& account,
                              const std::function<std::shared_ptr<Stage2Engine>()>& ready_engine);
// The same with the engine that is loaded now, if any, and no readiness step
// (for callers without an application handle).
ScanContext make_scan_context(const AppState& state, const MailAccount& account);

// The checks' inputs for one message, the one place every road that rates a
// message takes them from (the header pass of the scan, the stage-2 pass of
// the scan and of the re-run of a stored message): the context's checkers and
// learned-clean list (by reference: `ctx` must outlive the inputs), the
// mailbox domain and user name of `account`, whether the sender is
// whitelisted, and the learned-spam entries for the sender (all of them, a
// whitelisted sender's own left out: learned_spam_entries_for_sender).
Stage1Inputs stage1_inputs(const ScanContext& ctx, const MailAccount& account, const MailMessage& message);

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

// Decides stage 2 for a message; when it will not run, adds to `result` the
// not-run reports of the five body checks (the text is never fetched) and of
// `local_llm` with the reason. Then score and band.
GateDecision stage2_gate(ScanResult& result, bool whitelisted, bool authenticated, bool engine_ready, Lang lang);

// The record of a rated message; score and band are the gate's, and an IMAP
// account's record holds the account's UIDVALIDITY.
FindingRecord build_finding_record(const MailAccount& account, const MailMessage& message, ScanResult result,
                                   const GateDecision& gate, std::optional<AutoLearnedDto> auto_learned,
                                   std::uint64_t scanned_at_unix);

// Merges a batch into the list: a record with the same account and message id
// (byte for byte), under the same UIDVALIDITY where both know one, is replaced in place, keeping its `seen`, and its
// `user_override` and `verdict_replaced` only when it is the same message
// (subject, sender and date alike, and the Message-ID where the old record
// holds one); any other is appended. Then only the last kMaxFindings records remain.
void merge_batch_findings(std::vector<FindingRecord>& list, std::vector<FindingRecord> batch);

// A rated batch: one record per message in fetch order, the stage-2
// candidates among them, and the counts.
struct RatedBatch {
  std::vector<FindingRecord> records;
  std::vector<Stage2Candidate> candidates;
  ScanCounts counts;
};

// Rates every message (rating, gate, record, `scanned_at_unix` from `clock`)
// and changes nothing else; `on_rated`, when given, hears the number rated so
// far after each message. A stop unwinds with Abandoned at the waits between
// messages.
RatedBatch scan_messages(const ScanContext& ctx, const MailAccount& account, const std::vector<MailMessage>& messages,
                         const Clock& clock, const StopToken& stop,
                         const std::function<void(std::size_t rated)>& on_rated = {});

}  // namespace bjw
