#pragma once
// Sender trust: what is known about how far one message's sender can be
// trusted, the downgrade of soft findings of a known and authenticated sender,
// and the summary of it for the model's prompt. Pure functions; never fail.
//
//   SenderTrustContext ctx = build_sender_trust_context(message, authserv, whitelisted, clean_list, autopilot);
//   bool cleared_by_clean_entry = apply_sender_trust(result, ctx, lang);  // always adds `sender_trust`
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/auth_headers.h"
#include "heuristics/newsletter_proof.h"
#include "records/mail_message.h"
#include "records/findings.h"
#include "records/learned.h"
#include "text/texts.h"

namespace bjw {

struct SenderTrustContext {
  std::string auth_summary;  // of the own provider's Authentication-Results, or "Authentication-Results: n/a"
  bool authenticated = false;
  bool whitelisted = false;
  std::optional<std::string> reply_to_domain;  // lower case; none without a usable Reply-To
  bool reply_to_explained = false;             // a Reply-To domain label matches the display name
  std::optional<std::string> clean_entry_reason;  // present when a learned-clean entry counts
  std::vector<std::string> overturned;            // that entry's overturned category names
  bool clean_entry_unconfirmed = false;  // an entry matched but, with autopilot on, was confirmed < 2 times
  std::optional<NewsletterEvidence> newsletter;
  std::optional<std::string> confirmed_examples;  // filled in by the caller before the prompt is built
  bool operator==(const SenderTrustContext&) const = default;

  bool known() const { return whitelisted || clean_entry_reason.has_value(); }
};

// The authentication rule: no SPF failure (fail, softfail, temperror,
// permerror), no DKIM failure as it counts for the sender (dkim_for_sender),
// and DMARC pass, or DMARC neutral/none/absent with a signature of the sender
// domain that passed.
bool auth_results_authenticated(const AuthResults& results, std::string_view sender_domain);

// Authentication from the fields `authserv` trusts only (read_auth_fields):
// a field that another server or the sender wrote never authenticates.
SenderTrustContext build_sender_trust_context(const MailMessage& message, const AuthservTrust& authserv,
                                              bool whitelisted, const std::vector<LearnedCleanEntry>& learned_clean,
                                              bool autopilot_enabled);

// Whether a finding of the report `report_id` may be removed for a known and
// authenticated sender.
bool is_downgradable_finding(std::string_view report_id, const ScanFinding& finding, const SenderTrustContext& context);

// Removes the downgradable findings of a known, authenticated sender when every
// finding (outside `local_llm`, `sender_trust`, `learned_clean`) is
// downgradable, notes it in the reports' details, and replaces the
// `sender_trust` report. True when findings were removed and a learned-clean
// entry counts for the sender.
bool apply_sender_trust(ScanResult& result, const SenderTrustContext& context, Lang lang);

// The sender summary for the model's prompt: one line, plus newsletter and
// confirmed-examples lines when present.
std::string render_sender_context(const SenderTrustContext& context, Lang lang);

}  // namespace bjw
