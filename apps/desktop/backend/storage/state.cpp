#include "storage/state.h"

namespace bjw {

AppState::AppState(std::vector<MailAccount> accounts_in, std::vector<FindingRecord> findings_in,
                   std::vector<LearnedSpamEntry> learned_spam_in, std::vector<LearnedCleanEntry> learned_clean_in,
                   std::uint64_t poll_interval_secs_in, bool autostart_in, LlmState llm_in,
                   std::vector<StoredWhitelistEntry> whitelist_in,
                   std::vector<BlocklistSourceDto> blocklist_sources_in, bool confirm_before_delete_in,
                   bool autopilot_enabled_in, std::uint8_t language_in,
                   std::optional<std::string> update_check_interval_in, bool update_auto_install_in,
                   std::optional<std::string> preferred_mail_client_in)
    : accounts(std::move(accounts_in)),
      findings(std::move(findings_in)),
      learned_spam(std::move(learned_spam_in)),
      learned_clean(std::move(learned_clean_in)),
      poll_interval_secs(poll_interval_secs_in == 0 ? kDefaultPollIntervalSecs : poll_interval_secs_in),
      autostart(autostart_in),
      llm(std::move(llm_in)),
      whitelist(std::move(whitelist_in)),
      blocklist_sources(std::move(blocklist_sources_in)),
      confirm_before_delete(confirm_before_delete_in),
      autopilot_enabled(autopilot_enabled_in),
      language(language_in),
      update_check_interval(std::move(update_check_interval_in)),
      update_auto_install(update_auto_install_in),
      preferred_mail_client(std::move(preferred_mail_client_in)),
      started_at(std::chrono::steady_clock::now()) {}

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

}  // namespace bjw
