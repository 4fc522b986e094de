#include "storage/startup.h"

#include <algorithm>
#include <set>

#include "storage/account_store.h"
#include "runtime/module_log.h"
#include "storage/secure_store.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

std::string debug_path(const std::optional<std::filesystem::path>& p) {
  return p ? "Some(\"" + p->string() + "\")" : "None";
}

// Phase 1: moves the accounts of `config` into accounts.dat. The accounts-file
// lock is held by the caller.
void migrate_accounts(StorageContext& ctx, const std::filesystem::path& dir, StoredConfig config) {
  auto log = module_logger("account_store");
  const auto path = dir / kAccountsFile;
  auto present = load_encrypted_json<AccountsFile>(ctx.keys(), path, kAccountsLabel);
  AccountsFile file;
  if (!present && present.error().kind == SecureStoreError::Kind::KeyUnavailable) {
    log->warn("Konten-Migration verschoben, Datenschluessel nicht verfuegbar: {}", present.error().cause.message);
    return;
  }
  if (!present && present.error().kind == SecureStoreError::Kind::ReadFailed) {
    log->warn("Konten-Migration verschoben, accounts.dat nicht lesbar: {}", present.error().cause.message);
    return;
  }
  if (!present) {
    auto moved = set_aside_unreadable_file(path, ctx.clock());
    log->error("accounts.dat nicht entschluesselbar, beiseite geschoben ({}): {}", debug_path(moved),
               present.error().cause.message);
  } else if (*present) {
    file = std::move(**present);
  }

  std::vector<Uuid> moved_ids;
  for (const StoredAccount& old : config.accounts) {
    auto known = std::any_of(file.accounts.begin(), file.accounts.end(),
                             [&](const PrivateAccount& a) { return a.id == old.id; });
    if (known) {
      moved_ids.push_back(old.id);
      continue;
    }
    auto entry = ctx.credentials().open(kCredentialService, legacy_password_user(old.id));
    if (!entry) {
      log->warn("Konten-Migration verschoben, Credential-Store nicht erreichbar: {}", entry.error().message);
      return;
    }
    std::string password;
    auto secret = (*entry)->read();
    if (secret) {
      password = std::string(secret->view());
    } else if (secret.error().not_found) {
      log->warn("Kein Passwort fuer Konto '{}' im Credential-Store - Konto wird ohne Passwort uebernommen", old.label);
    } else {
      log->warn("Konten-Migration verschoben, Credential-Store nicht lesbar: {}", secret.error().error.message);
      return;
    }
    file.accounts.push_back(PrivateAccount{old.id, old.label, old.protocol, old.host, old.port, old.username,
                                           std::move(password), old.enabled, old.last_seen_uid,
                                           old.pop3_seen_uidls});
    moved_ids.push_back(old.id);
  }

  if (auto saved = save_encrypted_json(ctx.keys(), path, kAccountsLabel, file); !saved) {
    log->warn("Konten-Migration fehlgeschlagen (accounts.dat nicht schreibbar): {}", saved.error().message);
    return;
  }
  auto check = load_encrypted_json<AccountsFile>(ctx.keys(), path, kAccountsLabel);
  bool verified = check.has_value();
  if (verified) {
    const auto& read_back = check->has_value() ? (**check).accounts : std::vector<PrivateAccount>{};
    verified = std::all_of(moved_ids.begin(), moved_ids.end(), [&](const Uuid& id) {
      return std::any_of(read_back.begin(), read_back.end(), [&](const PrivateAccount& a) { return a.id == id; });
    });
  }
  if (!verified) {
    log->warn("Konten-Migration abgebrochen: Kontrolllesen von accounts.dat fehlgeschlagen");
    return;
  }
  const std::set<Uuid> moved(moved_ids.begin(), moved_ids.end());
  std::erase_if(config.accounts, [&](const StoredAccount& a) { return moved.contains(a.id); });
  if (auto saved = save_config(dir, config); !saved) {
    log->warn("Konten-Migration: config.toml konnte nicht bereinigt werden (naechster Start versucht es erneut): {}",
              saved.error().message);
    return;
  }
  for (const Uuid& id : moved_ids)
    if (auto entry = ctx.credentials().open(kCredentialService, legacy_password_user(id))) (void)(*entry)->remove();
  log->info("{} Konto/Konten auf verschluesselte Speicherung umgestellt", moved_ids.size());
}

}  // namespace

Lang language_index_of(std::string_view code) {
  if (code == "en") return kEnglish;
  if (code == "fr") return kFrench;
  if (code == "es") return kSpanish;
  if (code == "it") return kItalian;
  return kGerman;
}

std::string_view language_code(Lang language_index) {
  static constexpr std::string_view codes[] = {"de", "en", "fr", "es", "it"};
  return language_index < 5 ? codes[language_index] : codes[0];
}

AppStateInit build_startup_settings(const StoredConfig& c, std::vector<MailAccount> accounts) {
  static constexpr std::string_view backends[] = {"auto", "cpu", "vulkan", "rocm", "cuda"};
  const auto& b = c.llm.lemonade_backend;
  bool known = b && std::find(std::begin(backends), std::end(backends), *b) != std::end(backends);
  return AppStateInit{.accounts = std::move(accounts),
                      .poll_interval_secs = c.poll_interval_secs,
                      .autostart = c.autostart,
                      .llm = {.selected_model_id = c.llm.selected_model_id,
                              .gpu_enabled = c.llm.gpu_enabled,
                              .engine_mode = c.llm.engine_mode,
                              .lemonade_url = c.llm.lemonade_url,
                              .lemonade_backend = known ? *b : std::string("auto"),
                              .model_chosen_by_user = c.llm.model_chosen_by_user},
                      .whitelist = c.whitelist,
                      .blocklist_sources = c.blocklist_sources,
                      .confirm_before_delete = c.confirm_before_delete,
                      .autopilot_enabled = c.autopilot_enabled,
                      .language = language_index_of(c.language),
                      .update_check_interval = c.update_check_interval,
                      .update_auto_install = c.update_auto_install,
                      .preferred_mail_client = c.preferred_mail_client};
}

AppStateInit load_config_and_accounts(StorageContext& ctx) {
  auto log = module_logger("account_store");
  auto dir = ensure_config_dir(ctx);
  if (!dir) {
    log->warn("Konfiguration konnte nicht geladen werden: {}", dir.error().message);
    return build_startup_settings(default_config(), {});
  }
  {
    std::lock_guard lock(accounts_file_lock());
    auto config = load_config(*dir, ctx.clock());
    if (config && !config->accounts.empty()) migrate_accounts(ctx, *dir, std::move(*config));
  }
  std::vector<MailAccount> accounts;
  {
    std::lock_guard lock(accounts_file_lock());
    const auto path = *dir / kAccountsFile;
    auto loaded = load_encrypted_json<AccountsFile>(ctx.keys(), path, kAccountsLabel);
    if (!loaded && loaded.error().kind == SecureStoreError::Kind::KeyUnavailable) {
      log->warn("Konten konnten nicht geladen werden, Datenschluessel nicht verfuegbar: {}",
                loaded.error().cause.message);
    } else if (!loaded && loaded.error().kind == SecureStoreError::Kind::ReadFailed) {
      // Kept as it is: every change of an account reads the file again first,
      // so nothing overwrites it while it cannot be read.
      log->error("accounts.dat konnte nicht gelesen werden, Datei bleibt unveraendert: {}",
                 loaded.error().cause.message);
    } else if (!loaded) {
      auto moved = set_aside_unreadable_file(path, ctx.clock());
      log->error("accounts.dat nicht entschluesselbar, beiseite geschoben ({}): {}", debug_path(moved),
                 loaded.error().cause.message);
    } else if (*loaded) {
      for (const auto& stored : (**loaded).accounts) accounts.push_back(mail_account_from(stored));
    }
  }
  auto config = load_config(*dir, ctx.clock());
  if (!config) {
    log->warn("Konfiguration konnte nicht geladen werden: {}", config.error().message);
    return build_startup_settings(default_config(), std::move(accounts));
  }
  return build_startup_settings(*config, std::move(accounts));
}

void take_model_settings(LlmState& llm, AppStateInit& s) {
  llm.selected_model_id = std::move(s.llm.selected_model_id);
  llm.gpu_enabled = s.llm.gpu_enabled;
  llm.engine_mode = s.llm.engine_mode;
  llm.lemonade_url = std::move(s.llm.lemonade_url);
  llm.lemonade_backend = std::move(s.llm.lemonade_backend);
  llm.model_chosen_by_user = s.llm.model_chosen_by_user;
}

AppState build_app_state(AppStateInit s, std::vector<FindingRecord> findings,
                         std::vector<LearnedSpamEntry> learned_spam, std::vector<LearnedCleanEntry> learned_clean) {
  s.findings = std::move(findings);
  // A finding of an older version holds no UIDVALIDITY: an IMAP account's
  // takes the one its account's watermark belongs to (none when that is
  // unknown too, which the next scan of the account settles).
  for (FindingRecord& f : s.findings) {
    if (f.uid_validity) continue;
    const auto account = std::ranges::find(s.accounts, f.account_id, &MailAccount::id);
    if (account != s.accounts.end() && account->server.protocol == ProtocolDto::Imap)
      f.uid_validity = account->uid_validity;
  }
  s.learned_spam = std::move(learned_spam);
  s.learned_clean = std::move(learned_clean);
  return AppState(std::move(s));
}

}  // namespace bjw
