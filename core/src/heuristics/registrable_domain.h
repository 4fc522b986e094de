#pragma once
// Registrable domains by the public suffix list (libpsl; the system's list when it
// is newer than the one built into libpsl), loaded once; any thread may call.

#include <optional>
#include <string>
#include <string_view>

namespace bjw {

// The registrable domain of a lower-case host name ("mail.example.co.uk" ->
// "example.co.uk"); nullopt for a public suffix itself ("co.uk", "com"), an empty
// name, or when no list could be read.
std::optional<std::string> registrable_domain(std::string_view lower_host);

// Whether the lower-case host is itself a public suffix of the ICANN section, an
// unknown top-level name included ("correios", "localhost", "co.uk"), so that no
// one can register it. The private section's suffixes ("iki.fi") give mail
// addresses to their users and do not count.
bool is_icann_public_suffix(std::string_view lower_host);

// True when the host has a label before a last label that the list names as a
// suffix ("example.com", "a.b.de"; not "document.write", "com"). The list's
// default rule for unknown names does not count here.
bool ends_in_listed_suffix(std::string_view lower_host);

// Whether a list is there to ask; without one, callers fall back to their own rule.
bool public_suffix_list_loaded();

}  // namespace bjw
