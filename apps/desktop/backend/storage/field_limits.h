#pragma once
// The limits on what may be stored, by the page's commands and by a restored
// backup alike: account fields, whitelist entries, block-list sources and the
// language code. Each check answers nothing or the refusal with its German
// text; the texts are fixed (they never quote the value), so the page can
// show them in its own language. Shown names and servers hold no control
// characters and no bidi controls ("Steuerzeichen"). Pure, any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/blocklist_source.h"
#include "records/command_args.h"
#include "records/account.h"
#include "records/error.h"
#include "records/settings.h"

namespace bjw {

// Host 1-253 bytes without control characters or white space; user name at
// most 320 bytes without control characters; label at most 200 characters
// without control characters; port 1-65535. The first field that fails, in
// that order. The password is not looked at.
Result<void> check_account_input(const AccountInput& input);
// The same limits on an account of a backup.
Result<void> check_account(const SettingsAccountDto& account);

// A whitelist pattern in its stored form (trimmed, without leading "@",
// lower case): an address for the address kind, a domain name for the
// domain kind.
Result<void> check_whitelist_pattern(std::string_view pattern, WhitelistKindDto kind);

// A block-list zone (trimmed): a domain name.
Result<void> check_blocklist_zone(std::string_view zone);
// A block-list source's name (trimmed): 1-200 characters without control characters.
Result<void> check_blocklist_name(std::string_view name);
// A whole source of a backup: an id of 1-64 bytes without control characters,
// its trimmed name, and the trimmed zone of the two list kinds.
Result<void> check_blocklist_source(const BlocklistSourceDto& source);

// One of the page's five language codes.
Result<void> check_language_code(std::string_view code);

// A poll interval the settings command can set: at least a minute.
Result<void> check_poll_interval_secs(std::uint64_t secs);

// A name from outside in a form safe to show in a summary: valid UTF-8,
// control and bidi characters as U+FFFD, at most 80 characters and then "…".
std::string shown_form(std::string_view text);

}  // namespace bjw
