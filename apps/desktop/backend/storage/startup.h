#pragma once
// Start-up loading: the settings and the accounts in one call that never
// fails, finishing on the way the move of accounts that older versions kept in
// `config.toml` (passwords in the credential store, user "account:{id}") into
// `accounts.dat`. The move is proven by reading the file back before
// `config.toml` is cleaned and the old entries are deleted; it is retried at
// every start until it has succeeded once. Logs with target `account_store`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/mail_account.h"
#include "records/settings.h"
#include "storage/state.h"
#include "storage/storage_context.h"

namespace bjw {

// The settings and accounts of the start; the three lists stay empty.
AppStateInit load_config_and_accounts(StorageContext& ctx);

// "en" 1, "fr" 2, "es" 3, "it" 4, anything else 0 (case-sensitive).
Lang language_index_of(std::string_view code);
// The two-letter code of a language index ("de" for any unknown index).
std::string_view language_code(Lang language_index);
AppStateInit build_startup_settings(const StoredConfig& config, std::vector<MailAccount> accounts);

// Moves the model and engine settings of `s.llm` into `llm`; the rest of
// `llm` (the loaded engine, the automatic choice) stays.
void take_model_settings(LlmState& llm, AppStateInit& s);

// The application state of the start: the settings and accounts above and the
// three lists, loaded in this order.
AppState build_app_state(AppStateInit settings, std::vector<FindingRecord> findings,
                         std::vector<LearnedSpamEntry> learned_spam, std::vector<LearnedCleanEntry> learned_clean);

}  // namespace bjw
