#include "commands/search_commands.h"

#include <set>
#include <utility>
#include <vector>

#include "mail/imap_mailbox.h"
#include "runtime/module_log.h"
#include "text/unicode.h"

namespace bjw {

MailSearchResultDto search_mails(const AppState& state, std::string_view query, const StopToken& stop,
                                 const MailLimits& limits) {
  MailSearchResultDto result;
  const std::string_view text = trim(query);
  if (text.empty()) return result;
  const std::vector<MailAccount> accounts = state.accounts.read([](const auto& list) {
    std::vector<MailAccount> out;
    for (const MailAccount& a : list)
      if (a.enabled) out.push_back(a);
    return out;
  });
  const std::vector<std::pair<Uuid, std::string>> findings = state.findings.read([](const auto& list) {
    std::vector<std::pair<Uuid, std::string>> out;
    out.reserve(list.size());
    for (const FindingRecord& r : list) out.emplace_back(r.account_id, r.message_id);
    return out;
  });
  for (const MailAccount& account : accounts) {
    if (account.server.protocol == ProtocolDto::Pop3) {
      ++result.limited_accounts;
      continue;
    }
    Result<std::set<std::string>> uids = imap_search_messages(account.server.config, text, stop, limits);
    if (!uids) {
      module_logger("commands")->warn("Mail-Suche fuer Konto {} fehlgeschlagen: {}", account.id.to_string(),
                                      uids.error().message);
      ++result.limited_accounts;
      continue;
    }
    for (const auto& [account_id, message_id] : findings)
      if (account_id == account.id && uids->contains(message_id)) result.hits.push_back({account_id, message_id});
  }
  return result;
}

}  // namespace bjw
