/*
 * Changes and reads the whitelist in both places it lives, the settings file and the application
 * state. Adding and removing bring the pattern to the same normal form first, so an entry can be
 * removed in another spelling than the one it was added with. Both hold one SettingsWrite from the
 * file change to the state change, and a failed file write returns before any list is touched.
 */
#include "commands/whitelist_commands.h"

#include <algorithm>

#include "runtime/module_log.h"
#include "storage/field_limits.h"
#include "storage/list_files.h"
#include "storage/settings_store.h"
#include "storage/state.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// Expects `pattern` in normal form, since only the entry's side is lowered for a domain. The dot
// put before the suffix keeps the match on whole labels: "example.com" covers "mail.example.com"
// but not "badexample.com".
bool learned_for(const LearnedSpamEntry& entry, const std::string& pattern, WhitelistKindDto kind) {
  if (kind == WhitelistKindDto::Address) return equals_ignore_ascii_case(entry.from_address, pattern);
  const std::string domain = ascii_lower(entry.from_domain);
  return domain == pattern || domain.ends_with("." + pattern);
}

}  // namespace

std::string whitelist_command_pattern(std::string_view pattern) {
  std::string_view p = trim(pattern);
  while (p.starts_with('@')) p.remove_prefix(1);
  // The second trim takes the blanks that stood behind the "@": " @ Example.com" becomes
  // "example.com".
  return ascii_lower(trim(p));
}

Result<void> add_whitelist_entry(AppHandle& app, std::string_view pattern, WhitelistKindDto kind) {
  const std::string normal = whitelist_command_pattern(pattern);
  if (normal.empty()) return fail(ErrorCode::whitelist_empty);
  if (auto valid = check_whitelist_pattern(normal, kind); !valid) return valid;
  const StoredWhitelistEntry entry{normal, kind};
  bool forgot = false;
  {
    SettingsWrite write(app.storage);
    if (auto stored = store_whitelist_entry(write, normal, kind); !stored) return stored;
    // The flag leaves the block so that the spam list is saved only after the settings write has
    // ended, and only if something was erased.
    forgot = app.state.learned_spam.write([&](auto& list) {
      return std::erase_if(list, [&](const LearnedSpamEntry& e) { return learned_for(e, normal, kind); }) > 0;
    });
    app.state.whitelist.write([&](auto& list) {
      // Search and append share one write access, so two equal adds cannot both append.
      if (std::ranges::find(list, entry) == list.end()) list.push_back(entry);
    });
  }
  // By now the entry is in file and state, so a failed save here does not undo the add.
  if (forgot)
    if (auto saved = save_learned_spam(app.storage, app.state); !saved)
      module_logger("commands")->warn("Spam-Lernliste konnte nicht gespeichert werden: {}", saved.error().message);
  return {};
}

Result<void> remove_whitelist_entry(AppHandle& app, std::string_view pattern, WhitelistKindDto kind) {
  const StoredWhitelistEntry entry{whitelist_command_pattern(pattern), kind};
  SettingsWrite write(app.storage);
  if (!app.state.whitelist.read([&](const auto& list) { return std::ranges::find(list, entry) != list.end(); }))
    return fail(ErrorCode::whitelist_not_found);
  if (auto stored = remove_stored_whitelist_entry(write, entry.pattern, kind); !stored) return stored;
  app.state.whitelist.write([&](auto& list) { std::erase(list, entry); });
  return {};
}

std::vector<WhitelistEntryDto> list_whitelist(const AppState& state) {
  return state.whitelist.read([](const auto& list) {
    std::vector<WhitelistEntryDto> out;
    out.reserve(list.size());
    for (const StoredWhitelistEntry& e : list) out.push_back({e.pattern, e.kind});
    return out;
  });
}

}  // namespace bjw
