#pragma once
// The learned clean list: the learned_clean check, which clears the soft content
// findings of a sender domain confirmed harmless before; the look-up of a
// sender's entry; and the choice of the learned entries most like a message,
// rendered for the model's prompt.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/mail_message.h"
#include "records/findings.h"
#include "heuristics/report_texts.h"
#include "records/finding_record.h"
#include "records/learned.h"
#include "text/texts.h"

namespace bjw {

// The first entry of the sender: an entry of an address (its `from_domain`
// holds an "@"; learned where the domain is shared) for that address, A-Z case
// ignored; an entry of a domain for a sender at that domain or a domain
// related to it, unless the entry's domain is shared (one stored or restored
// before that rule speaks for nobody). Null when none is.
const LearnedCleanEntry* learned_clean_entry_for(std::string_view sender_address,
                                                 const std::vector<LearnedCleanEntry>& entries);
std::optional<LearnedCleanEntry> find_learned_clean_entry(std::string_view sender_address,
                                                          const std::vector<LearnedCleanEntry>& entries);

// An entry's reason as a value of a report line: what it means, when the entry
// keeps a meaning that this version can render, else its words as stored (the
// model's words, an older entry's note, a newer version's text restored here).
Said::Value learned_clean_reason(const LearnedCleanEntry& entry);

// The note of a record whose findings the sender's entry cleared: the entry's
// reason (with what it means, learned_clean_reason) and count; none without an entry.
std::optional<AutoLearnedDto> auto_learned_for(std::string_view sender_address,
                                               const std::vector<LearnedCleanEntry>& entries);

// Adds (replacing) the learned_clean report to `result`; true when it removed
// at least one finding. With `autopilot_enabled`, an entry confirmed fewer than
// two times does not count. No entry clears anything for a sender that is not
// authenticated, the user's confirmation neither: the From line alone is no proof.
bool check_learned_clean(std::string_view sender_address, ScanResult& result,
                         const std::vector<LearnedCleanEntry>& entries, bool autopilot_enabled,
                         bool sender_authenticated, Lang lang);

// Up to three clean and three spam entries most like the message, rendered and
// joined by " | "; none when no entry is similar.
std::optional<std::string> select_similar_learned_entries(const MailMessage& message,
                                                          const std::vector<LearnedCleanEntry>& clean,
                                                          const std::vector<LearnedSpamEntry>& spam, Lang lang);

// 2 when the key is related to the entry's domain and is no free-mail domain, else 0.
float sender_domain_similarity(std::string_view key, std::string_view entry_domain);
// The share of shared subject tokens (of the smaller set), when at least two
// are shared and the share is at least 0.5; else 0.
float token_overlap_ratio(std::string_view a, std::string_view b);
std::set<std::string> subject_token_set(std::string_view text);

}  // namespace bjw
