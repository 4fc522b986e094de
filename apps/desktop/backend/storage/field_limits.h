#pragma once
// The limits on what may be stored, by the page's commands and by a restored
// backup alike: account fields, whitelist entries, block-list sources and the
// language code. Each check answers nothing or the refusal with its German
// text; the texts are fixed (they never quote the value), so the page can
// show them in its own language. Shown names and servers hold no control
// characters and no bidi controls ("Steuerzeichen"), and a shown name has at
// least one character that a font draws with ink (white space, U+200B, the
// Hangul fillers, the braille blank U+2800, tag characters, private-use
// characters and combining marks alone show nothing). Pure, any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/blocklist_source.h"
#include "records/command_args.h"
#include "records/account.h"
#include "records/error.h"
#include "records/learned.h"
#include "records/settings.h"

namespace bjw {

// Host 1-253 bytes without control characters or white space; user name at
// most 320 bytes without control characters, with a visible one; label at
// most 200 characters without control characters, with a visible one; port
// 1-65535; the password (check_password). The first field that fails, in
// that order.
Result<void> check_account_input(const AccountInput& input);
// The same limits on an account of a backup.
Result<void> check_account(const SettingsAccountDto& account);
// No CR, LF or NUL: the mail protocols' log-in lines end at them.
Result<void> check_password(std::string_view password);

// A whitelist pattern in its stored form (trimmed, without leading "@",
// lower case): an address for the address kind, a domain name that is no
// public suffix for the domain kind (check_registrable_domain's list).
Result<void> check_whitelist_pattern(std::string_view pattern, WhitelistKindDto kind);

// A block-list zone (trimmed): a domain name.
Result<void> check_blocklist_zone(std::string_view zone);
// A block-list source's name (trimmed): 1-200 characters without control
// characters, with a visible one.
Result<void> check_blocklist_name(std::string_view name);
// A whole source of a backup: an id of 1-64 bytes without control characters,
// its trimmed name, and the trimmed zone of the two list kinds.
Result<void> check_blocklist_source(const BlocklistSourceDto& source);

// A domain that is no public suffix (libpsl with the system's list): a
// learned entry for "com" or "co.uk" would hold for every sender under it.
Result<void> check_registrable_domain(std::string_view domain);

// A learned entry as the program writes one: for spam, a valid lower-case
// address, its domain (registrable) after the "@", a subject fingerprint in
// its own form and at most 32 brand names, each lower case, trimmed to
// letters and digits at both ends, with at least 3 of them and no duplicate;
// for clean, a registrable lower-case domain, known category names without
// duplicates and a confirmation count of 1 to kMaxRestoredConfirmCount.
inline constexpr std::uint32_t kMaxRestoredConfirmCount = 1000;
Result<void> check_learned_spam_entry(const LearnedSpamEntry& entry);
Result<void> check_learned_clean_entry(const LearnedCleanEntry& entry);

// A model id a backup may select: a catalogue id, "lemonade:" with a model
// name, or "local:" with a file directly inside `models_dir` (none: no
// "local:" id). A name holds no "/", "\\", "..", control character or NUL
// and is at most 255 bytes: never a path elsewhere.
Result<void> check_restored_model_id(std::string_view id, const std::optional<std::filesystem::path>& models_dir);

// One of the page's five language codes.
Result<void> check_language_code(std::string_view code);

// A poll interval the settings command can set: at least a minute.
Result<void> check_poll_interval_secs(std::uint64_t secs);

// A name from outside in a form safe to show in a summary: valid UTF-8,
// control and bidi characters as U+FFFD, at most 80 characters and then "…".
std::string shown_form(std::string_view text);

}  // namespace bjw
