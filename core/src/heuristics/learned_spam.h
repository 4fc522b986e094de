#pragma once
// The learned_spam check: a message from an address or domain the user marked
// as spam, with the subject template of a marked message, or misusing a brand
// that a marked message misused. At most one finding, the strongest rule.
#include <string>
#include <string_view>
#include <vector>

#include "records/mail_message.h"
#include "records/findings.h"
#include "records/learned.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_learned_spam(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries, Lang lang);

// The subject template stored with an entry: lower case, each run of ASCII
// digits one "#", the words joined by single blanks.
std::string compute_subject_fingerprint(std::string_view subject);

// Both non-empty, and equal or one a sub-domain of the other (bytes).
bool entry_domains_related(std::string_view a, std::string_view b);

}  // namespace bjw
