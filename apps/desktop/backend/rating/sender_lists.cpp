#include "rating/sender_lists.h"

#include <string>

#include "heuristics/check_helpers.h"
#include "text/unicode.h"

namespace bjw {

namespace {

bool is_subdomain_of(std::string_view domain, std::string_view parent) {
  return domain.size() > parent.size() && domain.ends_with(parent) && domain[domain.size() - parent.size() - 1] == '.';
}

}  // namespace

bool is_whitelisted(std::string_view sender_address, const std::vector<StoredWhitelistEntry>& whitelist) {
  const std::string address = ascii_lower(sender_address);
  for (const StoredWhitelistEntry& entry : whitelist) {
    const bool match = entry.kind == WhitelistKindDto::Domain
                           ? address.ends_with("@" + entry.pattern)
                           : address == entry.pattern;
    if (match) return true;
  }
  return false;
}

std::vector<LearnedSpamEntry> learned_spam_entries_for_sender(const std::vector<LearnedSpamEntry>& entries,
                                                              std::string_view sender_address, bool filter) {
  if (!filter) return entries;
  const std::string address = ascii_lower(sender_address);
  const std::string_view domain = after_last_at(address);
  std::vector<LearnedSpamEntry> kept;
  for (const LearnedSpamEntry& entry : entries) {
    const std::string entry_address = ascii_lower(entry.from_address);
    const std::string entry_domain = ascii_lower(entry.from_domain);
    const bool belongs = entry_address == address || entry_domain == domain ||
                         is_subdomain_of(entry_domain, domain) || is_subdomain_of(domain, entry_domain);
    if (!belongs) kept.push_back(entry);
  }
  return kept;
}

}  // namespace bjw
