#include "storage/state.h"

namespace bjw {

AppState::AppState(AppStateInit init)
    : accounts(std::move(init.accounts)),
      findings(activity, std::move(init.findings)),
      learned_spam(std::move(init.learned_spam)),
      learned_clean(std::move(init.learned_clean)),
      poll_interval_secs(init.poll_interval_secs == 0 ? kDefaultPollIntervalSecs : init.poll_interval_secs),
      autostart(init.autostart),
      llm(std::move(init.llm)),
      whitelist(std::move(init.whitelist)),
      blocklist_sources(std::move(init.blocklist_sources)),
      confirm_before_delete(init.confirm_before_delete),
      autopilot_enabled(init.autopilot_enabled),
      language(init.language),
      update_check_interval(std::move(init.update_check_interval)),
      update_auto_install(init.update_auto_install),
      preferred_mail_client(std::move(init.preferred_mail_client)),
      started_at(std::chrono::steady_clock::now()) {}

std::optional<MailAccount> copy_account(const AppState& state, const Uuid& id) {
  return state.accounts.read([&](const auto& accounts) -> std::optional<MailAccount> {
    for (const MailAccount& a : accounts)
      if (a.id == id) return a;
    return std::nullopt;
  });
}

std::vector<Uuid> account_ids(const AppState& state, AccountSet which) {
  return state.accounts.read([&](const auto& accounts) {
    std::vector<Uuid> out;
    for (const MailAccount& a : accounts)
      if (which == AccountSet::All || a.enabled) out.push_back(a.id);
    return out;
  });
}

void replace_finding(AppState& state, FindingRecord record) {
  state.findings.write([&](std::vector<FindingRecord>& list) {
    for (auto& existing : list) {
      if (existing.account_id == record.account_id && existing.message_id == record.message_id) {
        existing = std::move(record);
        return;
      }
    }
  });
  // An unmatched record is destroyed here, after the lock is released.
}

std::optional<std::uint32_t> finding_uid_validity(const AppState& state, const Uuid& account_id,
                                                  std::string_view message_id) {
  return state.findings.read([&](const std::vector<FindingRecord>& list) -> std::optional<std::uint32_t> {
    for (const FindingRecord& r : list)
      if (r.account_id == account_id && r.message_id == message_id) return r.uid_validity;
    return std::nullopt;
  });
}

}  // namespace bjw
