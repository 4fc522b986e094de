#pragma once
// What the scan and the commands share after a verdict: learning a sender's
// domain as harmless.
// Thread-safe; each takes one `AppState` lock at a time and writes its file
// with no state lock held.
#include <optional>
#include <string>
#include <string_view>

#include "handle/app_handle.h"
#include "heuristics/report_texts.h"
#include "records/command_results.h"
#include "records/finding_record.h"
#include "records/learned.h"

namespace bjw {

// Learns the domain of `sender_address` (after its last "@", or the whole
// address; A-Z lowered) as harmless, at a shared mail domain the address
// instead: a new entry {domain (or address), `reason` (its text in
// the state's language, and what it means when it is a text of the program's own,
// not the model's words), `source`,
// now, the record's subject, the record's finding categories once each in
// order of first appearance, count 1}, merged with the first entry of that
// domain (A-Z case ignored): its other categories appended, a `User`
// confirmation kept, its count + 1 (saturating). Every entry of the domain is
// removed and the new one appended at the end; then `learned_clean.dat` is
// written (a failure logged at warn, "Sauber-Lernliste konnte nicht
// gespeichert werden: …"; the list in memory keeps the entry). The feedback
// names the labels of the record's reports with findings, once each in report
// order. An empty domain learns, writes and returns nothing.
// A user's verdict passes its `origin`: the entry keeps it among its
// `verdicts` (so that a reset can take the confirmation back), and the same
// verdict given again does not count twice. An older entry confirmed by the
// user without recorded origins keeps that confirmation as a nil origin.
std::optional<LearnFeedbackDto> learn_clean_sender(AppHandle& app, std::string_view sender_address,
                                                   const Said::Value& reason, const FindingRecord& record,
                                                   ConfirmationSource source,
                                                   const std::optional<VerdictOrigin>& origin = std::nullopt);

// Adds `origin` to `origins` unless it is there, dropping the oldest beyond
// kMaxVerdictOrigins.
void add_verdict_origin(std::vector<VerdictOrigin>& origins, const VerdictOrigin& origin);

// The model's correction of `record` (when it has one) teaches the learned
// clean list (learn_clean_sender, confirmed by "Ai") only for an
// authenticated sender: the model follows the mail's own text, which could
// otherwise teach the list any From domain. The rule of the scan's stage 2
// and of the single-message re-run alike.
void learn_ai_correction(AppHandle& app, const FindingRecord& record, bool sender_authenticated);

}  // namespace bjw
