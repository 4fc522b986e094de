#include "commands/search_commands.h"

#include <set>
#include <utility>
#include <vector>

#include "runtime/module_log.h"
#include "text/unicode.h"

namespace bjw {
namespace {

Result<std::set<std::string>> search_account(const MailServerConfig& config, const std::string& criteria,
                                             const StopToken& stop, const CommandMailLimits& limits) {
  Result<ImapConnection> connected = imap_connect(config, stop, limits.mail);
  if (!connected) return std::unexpected(connected.error());
  ImapConnection& imap = *connected;
  if (auto selected = select_inbox_within(imap, limits); !selected) return std::unexpected(selected.error());
  auto reply = imap.command("UID SEARCH " + criteria, deadline_in(limits.imap_command));
  if (!reply) return std::unexpected(imap_context_error("Suche auf dem Mailserver fehlgeschlagen", reply.error()));
  std::set<std::string> uids;
  for (const ImapResponse& r : reply->untagged) {
    if (r.name != "SEARCH") continue;
    for (const ImapValue& v : r.data)
      if (v.kind == ImapValue::Kind::atom)
        if (auto n = parse_imap_number(v.text)) uids.insert(std::to_string(*n));
  }
  if (auto out = logout_within(imap, limits); !out) return std::unexpected(out.error());
  return uids;
}

}  // namespace

std::string search_criteria(std::string_view query) {
  const std::string q = quote_imap_string(query);
  return "CHARSET UTF-8 OR OR OR OR SUBJECT " + q + " FROM " + q + " TO " + q + " CC " + q + " BODY " + q;
}

MailSearchResultDto search_mails(const AppState& state, std::string_view query, const StopToken& stop,
                                 const CommandMailLimits& limits) {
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
  const std::string criteria = search_criteria(text);
  for (const MailAccount& account : accounts) {
    if (account.server.protocol == ProtocolDto::Pop3) {
      ++result.limited_accounts;
      continue;
    }
    Result<std::set<std::string>> uids = search_account(account.server.config, criteria, stop, limits);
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
