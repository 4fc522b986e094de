#pragma once
// The addresses a mailing list declares for itself in its headers (List-Id,
// RFC 2919; List-Post, List-Unsubscribe and the other RFC 2369 fields). The
// sender writes these headers, so they explain only addresses at the list's
// own domain, and never one at a free-mail provider (a phisher who adds
// "List-Id: <x.gmail.com>" must not make a Reply-To to gmail.com pass).
// Pure and thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/address.h"

namespace bjw {

struct ListIdentity {
  std::vector<std::string> post_addresses;  // mailto addresses of List-Post, A-Z lowered
  std::vector<std::string> mail_domains;    // registrable domains of List-Id and of the List-Post and List-Unsubscribe mailto addresses
  std::vector<std::string> domains;         // mail_domains and the registrable hosts of every list header
};

// Empty when the message names no list. Domains at a free-mail provider, public
// suffixes and names without a dot are left out.
ListIdentity list_identity(const HeaderList& headers);

// The registrable domain of a lower-case host, or the host itself when the
// public suffix list cannot say; empty for a public suffix, a name without a
// dot and a free-mail provider's domain.
std::string list_owner_domain(std::string_view lower_host);

// A reply to `address` reaches the list itself: its List-Post address, or an
// address at the List-Id's domain or at a List-Post or List-Unsubscribe mail domain.
bool is_list_reply_address(const ListIdentity& list, std::string_view address);

// `lower_domain` belongs to one of the domains that the list headers name.
bool is_list_domain(const ListIdentity& list, std::string_view lower_domain);

}  // namespace bjw
