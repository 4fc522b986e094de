#pragma once
// The whitelist commands. The list lives in the settings file and in the
// application state; the file is written first (under the settings write
// lock) and the state changes only after the write worked. Adding an entry
// also forgets the learned spam entries of the newly trusted sender.
// Blocking; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "records/settings.h"
#include "handle/app_handle.h"

namespace bjw {

// Trimmed of white space, every leading "@" removed, trimmed again, A-Z
// lowered; "@" and blanks further in stay.
std::string whitelist_command_pattern(std::string_view pattern);

// An empty normal form fails with "Whitelist-Eintrag darf nicht leer sein".
// After the file write: the learned spam entries of the address (kind
// "address", ASCII case ignored) or of the domain and its subdomains (kind
// "domain") are removed, and learned_spam.dat rewritten only when some were
// (a failure is logged, not answered); then the entry is appended to the
// state unless an equal one is there.
Result<void> add_whitelist_entry(AppHandle& app, std::string_view pattern, WhitelistKindDto kind);

// Removes every equal entry from file and state; a pattern that is not in the
// list changes nothing: "Whitelist-Eintrag nicht gefunden". The learned lists
// stay as they are.
Result<void> remove_whitelist_entry(AppHandle& app, std::string_view pattern, WhitelistKindDto kind);

std::vector<WhitelistEntryDto> list_whitelist(const AppState& state);

}  // namespace bjw
