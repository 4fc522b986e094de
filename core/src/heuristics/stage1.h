#pragma once
// The order in which the stage-1 checks run on a message and in which their
// reports enter its ScanResult: the eight header checks, the whole header
// pass, and the stage-2 pass on the whole message (the four text checks of it
// skip delivery notifications). Pure functions of their arguments, except the block-list look-ups,
// which may hold the caller for up to about 3 s each.
//
//   HeaderPass pass = run_header_pass(headers_only_message, inputs, lang);
//   std::uint8_t score = compute_risk_score(pass.result);
//   ...
//   rate_whole_message_attachments(pass.result, whole_message, lang);
//   Stage2Pass second = run_stage2_checks(pass.result, whole_message, inputs, lang);
//   // build the model's prompt with second.trust, ask the model ...
//   finish_stage2(pass.result, second, whole_message, model_report, lang);
#include <optional>
#include <string>
#include <vector>

#include "heuristics/blocklist_checker.h"
#include "heuristics/sender_trust.h"
#include "records/findings.h"
#include "records/mail_message.h"
#include "records/learned.h"
#include "text/texts.h"

namespace bjw {

// What the scan pipeline prepares for the checks of one message of an
// account's batch. The references point into the batch's copies, which
// outlive the message's rating.
struct Stage1Inputs {
  const BlocklistCheckers& domain_checkers;  // enabled domain lists (and the abuse tracker)
  const BlocklistCheckers& ip_checkers;      // enabled IP lists
  std::string own_domain;                    // after the last "@" of the account's user name
  AuthservTrust authserv;                    // whose Authentication-Results count: the account's provider
  std::vector<std::string> own_addresses;    // the account's user name
  bool whitelisted = false;                  // the sender is on the user's whitelist
  std::vector<LearnedSpamEntry> learned_spam;  // the entries for this sender: a whitelisted one's own left out
  const std::vector<LearnedCleanEntry>& learned_clean;
  bool autopilot_enabled = false;
};

// The fixed part of the header pass: exactly eight reports, in this order:
// auth_headers, attachments, domain, content_signals, code_identity_mismatch,
// server_spam_flag, reply_to_mismatch, ratware_headers.
ScanResult run_header_checks(const MailMessage& message, const AuthservTrust& authserv, Lang lang);

struct HeaderPass {
  ScanResult result;
  SenderTrustContext trust;
  // The learned-clean check or the trust step removed findings because of a
  // learned-clean entry: the record then carries that entry's note.
  bool learned_clean_applied = false;
};

// The whole header pass of a new message: the eight header checks, blocklist,
// sender_ip_reputation, self_sender_spoof, learned_spam, learned_clean,
// sender_trust, newsletter_proof (only with evidence), dmarc_report.
HeaderPass run_header_pass(const MailMessage& message, const Stage1Inputs& inputs, Lang lang);

enum class ReportMode { Push, Replace };

struct Stage2Pass {
  SenderTrustContext trust;  // from the whole message; serves the prompt and the vetting
  bool learned_clean_applied = false;
  bool hard_finding = false;  // set by finish_stage2
};

// The attachments check again on the whole message's parts, its report
// replaced where it stands by merge_attachment_reports (the header pass's
// findings stay). Before stage 2, so that the model hears of its findings.
void rate_whole_message_attachments(ScanResult& result, const MailMessage& message, Lang lang);

// Stage 2 up to the model: the body checks (body_check_ids: link_mismatch,
// body_signals, body_brand_mismatch, callback_scam, hidden_filler) on the bodies' first
// kBodyCheckPrefix bytes (records/mail_message.h), and the learned-clean check again. `Replace` is the
// rerun of one stored message, whose repeated run replaces the body reports
// instead of adding a second copy.
Stage2Pass run_stage2_checks(ScanResult& result, const MailMessage& message, const Stage1Inputs& inputs, Lang lang,
                             ReportMode mode = ReportMode::Push);
// For a message rated from its headers alone: the five body reports, in the
// order of run_stage2_checks: not run, "Mailtext beim Scan nicht abgerufen", no
// findings; score and band stay.
void push_body_not_fetched_reports(ScanResult& result, Lang lang);

// Stage 2 after the model: the model's report (when there is one) vetted and
// added, the trust step again, the hard-finding answer.
void finish_stage2(ScanResult& result, Stage2Pass& pass, const MailMessage& message,
                   std::optional<CheckReport> model_report, Lang lang, ReportMode mode = ReportMode::Push);

}  // namespace bjw
