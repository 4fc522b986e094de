#pragma once
// The limits on what the page may store: account fields, whitelist entries,
// block-list zones and the language code. Each check answers nothing or the
// refusal with its German text; the texts are fixed (they never quote the
// value), so the page can show them in its own language. Pure, any thread.
#include <string_view>

#include "records/command_args.h"
#include "records/error.h"
#include "records/settings.h"

namespace bjw {

// Host 1-253 bytes without control characters or white space; user name at
// most 320 bytes without control characters; label at most 200 characters;
// port 1-65535. The first field that fails, in that order.
Result<void> check_account_input(const AccountInput& input);

// A whitelist pattern in its stored form (trimmed, without leading "@",
// lower case): an address for the address kind, a domain name for the
// domain kind.
Result<void> check_whitelist_pattern(std::string_view pattern, WhitelistKindDto kind);

// A block-list zone (trimmed): a domain name.
Result<void> check_blocklist_zone(std::string_view zone);

// One of the page's five language codes.
Result<void> check_language_code(std::string_view code);

}  // namespace bjw
