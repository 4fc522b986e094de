#pragma once
// The `sender_ip_reputation` check: the first outside server's IPv4 address in
// the Received headers is asked of every enabled IP list. Runs on the caller's
// thread, sources one after another (up to about 3 s each uncached). Never fails.
#include <optional>

#include "heuristics/address.h"
#include "heuristics/blocklist_checker.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// The message's top-level headers (name, raw value), newest Received first.
CheckReport check_sender_ip_reputation(const HeaderList& headers, const BlocklistCheckers& ip_checkers, Lang lang);

// The last outside address in brackets (strict dotted quad) of the first
// Received header that holds one; private, loopback, link-local, multicast,
// documentation, 0.0.0.0 and 255.255.255.255 never count.
std::optional<Ipv4> first_external_received_ip(const HeaderList& headers);

}  // namespace bjw
