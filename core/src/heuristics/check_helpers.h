#pragma once
// Small text helpers that several checks share.
#include <string>
#include <string_view>

#include "text/unicode.h"

namespace bjw {

// The text after the last "@" of the address (the whole address when it has none).
inline std::string_view after_last_at(std::string_view address) {
  std::size_t at = address.rfind('@');
  return at == std::string_view::npos ? address : address.substr(at + 1);
}

// The sender domain as several checks form it: after_last_at, A-Z lowered, nothing trimmed.
inline std::string sender_domain_lower(std::string_view address) { return ascii_lower(after_last_at(address)); }

// Equal, or `host` is a sub-domain of `domain`; false when either is empty.
inline bool is_same_or_subdomain(std::string_view host, std::string_view domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The pieces between runs of Unicode white space, joined by single blanks.
inline std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view piece : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace bjw
