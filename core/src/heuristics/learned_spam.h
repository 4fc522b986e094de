#pragma once
// The learned_spam check: a message from an address or domain the user marked
// as spam, or misusing a brand that a marked message misused. At most one
// finding, the strongest rule. A lesson stays with its sender: an entry learned
// from an unauthenticated mail speaks for its address in unauthenticated mail
// only (the owner's authenticated mail is not the forgery the user judged), a
// shared domain never speaks for its users, and a subject template alone
// reaches no other sender.
#include <string>
#include <string_view>
#include <vector>

#include "records/mail_message.h"
#include "records/findings.h"
#include "records/learned.h"
#include "text/texts.h"

namespace bjw {

// `sender_authenticated`: the message's sender passed authentication
// (build_sender_trust_context).
CheckReport check_learned_spam(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries,
                               bool sender_authenticated, Lang lang);

// A name that a verdict may learn as a brand: a brand of the brand table, or a
// proper name, which neither starts with an everyday word of the five
// languages ("ihr kundenservice", "your account") nor is made of them only.
bool learnable_brand_name(std::string_view name);

// The subject template stored with an entry: lower case, each run of ASCII
// digits one "#", the words joined by single blanks.
std::string compute_subject_fingerprint(std::string_view subject);

// Both non-empty, and equal or one a sub-domain of the other (bytes).
bool entry_domains_related(std::string_view a, std::string_view b);

}  // namespace bjw
