#pragma once
// The plausibility pass over the model's findings: a finding of a topical
// category must be backed by a keyword of its topic in the mail's own words
// (subject, display name, text body, attachment names; not the HTML).
// Unbacked findings are weakened to 0.3, or dropped for a known, authenticated
// sender; backed findings of such a sender are weakened to 0.3. Every change is
// noted in the finding's reason and the report's detail. Pure; never fails.
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/report_texts.h"
#include "heuristics/sender_trust.h"
#include "records/findings.h"
#include "records/mail_message.h"
#include "text/texts.h"

namespace bjw {

// Vets the `local_llm` report in place, before it is added to the result.
void vet_llm_findings(CheckReport& report, const MailMessage& message, const SenderTrustContext& context, Lang lang);

// `normalized` is the message text in the matching form (normalize_for_matching).
bool category_backed_by_content(ThreatCategory category, std::string_view normalized, const MailMessage& message);

enum class Verdict : bool { Drop, Keep };
// Weakens or drops one finding, appending notes for the report's detail.
Verdict downgrade_unbacked_verdict(ScanFinding& finding, std::string_view normalized, const MailMessage& message,
                                   bool trusted, std::vector<Said::Value>& notes, Lang lang);
// Removes the findings that downgrade_unbacked_verdict drops; the rest keep their order.
void retain_backed_verdicts(CheckReport& report, std::string_view normalized, const MailMessage& message, bool trusted,
                            std::vector<Said::Value>& notes, Lang lang);

}  // namespace bjw
