#pragma once
// Matching a sender address against the whitelist and the learned spam list.
// Text is folded to lower case in ASCII only ("A" to "Z"); every other byte is
// compared unchanged. Pure functions; any thread.
#include <string_view>
#include <vector>

#include "records/learned.h"
#include "records/settings.h"

namespace bjw {

// A domain entry matches an address ending in "@" + pattern, an address entry
// the whole address. Patterns are compared as stored (the whitelist command
// stores them folded), so a pattern with a capital letter never matches.
bool is_whitelisted(std::string_view sender_address, const std::vector<StoredWhitelistEntry>& whitelist);

// Copies of the entries, in order. With `filter`, the entries that belong to
// the sender are left out: the same address, the same domain, or one domain a
// subdomain of the other.
std::vector<LearnedSpamEntry> learned_spam_entries_for_sender(const std::vector<LearnedSpamEntry>& entries,
                                                              std::string_view sender_address, bool filter);

}  // namespace bjw
