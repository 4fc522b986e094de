#include "backup/backup_import.h"

#include "backup/backup_export.h"
#include "backup/backup_file.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "context/app_context.h"
#include "heuristics/learned_spam.h"
#include "heuristics/shared_mail_domains.h"
#include "llm/server/lemonade_client.h"
#include "platform/file_ops.h"
#include "rating/batch_rating.h"
#include "records/settings_export.h"
#include "runtime/guard.h"
#include "runtime/module_log.h"
#include "llm/models/catalog.h"
#include "scan/polling.h"
#include "stage2/engine_services.h"
#include "storage/account_store.h"
#include "storage/field_limits.h"
#include "storage/list_files.h"
#include "storage/secure_store.h"
#include "storage/settings_store.h"
#include "storage/startup.h"
#include "text/unicode.h"

namespace bjw {
namespace {


Result<WipedText> read_backup_file(const std::string& path) {
  auto bytes = platform::read_regular_file_at_most(path, kMaxBackupFileBytes);
  if (!bytes) return std::unexpected(Error(ErrorCode::backup_unreadable).with_cause(bytes.error()));
  return WipedText(std::move(*bytes));
}

// BLAKE2b-256 of the file's bytes, in hex.
std::string file_hash(std::string_view bytes) {
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  return std::string(hex.data());
}

// The account rows a restore takes: those the commands accept, and of each
// account id only the first row (a second one would replace the account that
// the first just added or replaced, which the question would not show). The
// others go to `refused` with their reason.
std::vector<const SettingsAccountDto*> account_rows_to_take(const std::vector<SettingsAccountDto>& rows,
                                                            std::vector<ImportSkippedDto>& refused) {
  std::vector<const SettingsAccountDto*> out;
  std::set<Uuid> ids;
  for (const SettingsAccountDto& a : rows) {
    Result<void> valid = check_account(a);
    if (valid && ids.contains(a.id)) valid = fail(ErrorCode::account_id_twice);
    if (!valid) {
      refused.push_back({"account", shown_form(a.label), error_dto(valid.error())});
      continue;
    }
    ids.insert(a.id);
    out.push_back(&a);
  }
  return out;
}

std::optional<EngineMode> engine_mode_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < kEngineModeNames.size(); ++i)
    if (*text == kEngineModeNames[i]) return static_cast<EngineMode>(i);
  return std::nullopt;
}

std::optional<std::string> update_interval_of(const std::optional<std::string>& text) {
  if (text && (*text == "daily" || *text == "weekly" || *text == "monthly")) return text;
  return std::nullopt;
}

// What the reload could read: a part that could not be read stays empty, and
// its fields keep their running values (a passing read error must not empty
// the account list or reset the settings).
struct Reloaded {
  std::optional<AppStateInit> config;
  std::optional<std::vector<MailAccount>> accounts;
};

Reloaded reload_after_import(StorageContext& ctx) {
  auto log = module_logger("backup");
  Reloaded out;
  auto dir = ensure_config_dir(ctx);
  if (!dir) {
    log->warn("Nach dem Import nicht neu geladen, die laufenden Werte bleiben: {}", dir.error().message);
    return out;
  }
  if (auto config = load_config(*dir, ctx.clock()))
    out.config = build_startup_settings(*config, {});
  else
    log->warn("Konfiguration nach dem Import nicht neu geladen, die laufenden Werte bleiben: {}",
              config.error().message);
  std::lock_guard lock(accounts_file_lock());
  auto loaded = load_encrypted_json<AccountsFile>(ctx.keys(), *dir / kAccountsFile, kAccountsLabel);
  if (!loaded) {
    log->warn("Konten nach dem Import nicht neu geladen, die laufenden Konten bleiben: {}",
              loaded.error().to_error().message);
    return out;
  }
  out.accounts.emplace();
  if (*loaded)
    for (const auto& stored : (**loaded).accounts) out.accounts->push_back(mail_account_from(stored));
  return out;
}

// Step 8: one field lock at a time.
void put_into_state(AppState& state, Reloaded reloaded) {
  if (reloaded.accounts) state.accounts.set(std::move(*reloaded.accounts));
  if (!reloaded.config) return;
  AppStateInit& s = *reloaded.config;
  state.whitelist.set(std::move(s.whitelist));
  state.blocklist_sources.set(std::move(s.blocklist_sources));
  state.poll_interval_secs.set(s.poll_interval_secs);
  state.autostart.set(s.autostart);
  state.confirm_before_delete.set(s.confirm_before_delete);
  state.autopilot_enabled.set(s.autopilot_enabled);
  state.language.set(s.language);
  state.update_check_interval.set(std::move(s.update_check_interval));
  state.update_auto_install.set(s.update_auto_install);
  state.preferred_mail_client.set(std::move(s.preferred_mail_client));
  state.llm.write([&](LlmState& llm) { take_model_settings(llm, s); });
}

// The learned entries of a file that the program could have written itself
// (storage/field_limits.h); any other is skipped and named by `name`.
template <class Entry, class Name>
std::vector<Entry> entries_to_take(const std::vector<Entry>& backup, Result<void> (*check)(const Entry&),
                                   std::string_view kind, Name name, ImportSummaryDto& summary) {
  std::vector<Entry> out;
  for (const Entry& entry : backup) {
    if (auto valid = check(entry); !valid) {
      summary.skipped.push_back({std::string(kind), shown_form(name(entry)), error_dto(valid.error())});
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

// A file someone hands the user must not silence the checks for a forged
// sender: a restored learned-clean entry counts as one the model confirmed,
// which clears findings only when the sender is authenticated. The user's own
// entries keep working for the real sender; a later "not spam" of the user
// confirms the domain again for every sender.
std::vector<LearnedCleanEntry> clean_entries_to_take(const std::vector<LearnedCleanEntry>& backup,
                                                     ImportSummaryDto& summary) {
  auto out = entries_to_take(backup, check_learned_clean_entry, "learned_clean",
                             [](const LearnedCleanEntry& e) -> std::string_view { return e.from_domain; }, summary);
  for (LearnedCleanEntry& entry : out) entry.confirmed_by = ConfirmationSource::Ai;
  return out;
}

// A restored spam entry keeps its brands and proper names but the phrases of
// common words, which name nobody ("ihr", "ihr kundenservice") and would match
// half of all subjects.
std::vector<LearnedSpamEntry> spam_entries_to_take(const std::vector<LearnedSpamEntry>& backup,
                                                   ImportSummaryDto& summary) {
  auto out = entries_to_take(backup, check_learned_spam_entry, "learned_spam",
                             [](const LearnedSpamEntry& e) -> std::string_view { return e.from_address; }, summary);
  for (LearnedSpamEntry& entry : out)
    std::erase_if(entry.brand_names, [](const std::string& name) { return !learnable_brand_name(name); });
  return out;
}

// Appends the entries whose key matches none in the list (nor one appended
// before); the present entry wins. Keys compare after folding A-Z only, so
// "Ä" and "ä" stay different. Answers the entries appended.
template <class Entry, class Key>
std::vector<Entry> merge_learned(Guarded<std::vector<Entry>>& field, const std::vector<Entry>& backup, Key key) {
  return field.write([&](std::vector<Entry>& list) {
    std::unordered_set<std::string> known;
    for (const Entry& e : list) known.insert(ascii_lower(key(e)));
    std::vector<Entry> added;
    for (const Entry& entry : backup) {
      if (!known.insert(ascii_lower(key(entry))).second) continue;
      list.push_back(entry);
      added.push_back(entry);
    }
    return added;
  });
}

// A finding as the program writes it: a band it knows, a model correction
// with a confidence between 0 and 1, a learned-clean marker with a count the
// restore accepts.
bool is_known_finding(const FindingRecord& record) {
  if (!risk_band_of_text(record.risk_band) || record.risk_score > 100) return false;
  if (const auto& ai = record.ai_correction; ai && !(ai->confidence >= 0.0f && ai->confidence <= 1.0f)) return false;
  if (const auto& learned = record.auto_learned;
      learned && (learned->confirm_count < 1 || learned->confirm_count > kMaxRestoredConfirmCount))
    return false;
  return true;
}

// The record's identity as one text: the account's 16 bytes, then the message id.
std::string finding_key(const Uuid& account, std::string_view message_id) {
  std::string key(reinterpret_cast<const char*>(account.bytes.data()), account.bytes.size());
  key += message_id;
  return key;
}

// Which of the backup's findings may come in, without a lock: rows of the
// accounts that exist now, as the program writes them, the first of each key;
// of those only the last kMaxFindings can stay. The rest counts as skipped.
std::vector<FindingRecord> findings_to_take(const std::vector<FindingRecord>& backup,
                                            const std::vector<MailAccount>& accounts, std::uint64_t& skipped) {
  std::set<Uuid> known_accounts;
  for (const MailAccount& a : accounts) known_accounts.insert(a.id);
  std::unordered_set<std::string> seen;
  std::vector<FindingRecord> out;
  for (const FindingRecord& record : backup) {
    if (!known_accounts.contains(record.account_id) || !is_known_finding(record)) {
      ++skipped;
      continue;
    }
    if (!seen.insert(finding_key(record.account_id, record.message_id)).second) continue;
    out.push_back(record);
    out.back().seen = true;
    // What a verdict took away is the program's own note, never a file's: a
    // reset puts back nothing a file wrote.
    out.back().verdict_replaced.clear();
  }
  if (out.size() > kMaxFindings) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxFindings));
  return out;
}

// The backup's new findings go before the current ones (they count as the
// oldest), seen; a list over kMaxFindings loses its front. Holds the findings
// lock for one pass over both lists. Answers how many stayed.
std::uint64_t merge_findings(AppState& state, std::vector<FindingRecord> accepted) {
  return state.findings.write([&](std::vector<FindingRecord>& current) {
    std::unordered_set<std::string> present;
    for (const FindingRecord& r : current) present.insert(finding_key(r.account_id, r.message_id));
    std::erase_if(accepted, [&](const FindingRecord& r) {
      return present.contains(finding_key(r.account_id, r.message_id));
    });
    const std::size_t taken = accepted.size();
    accepted.insert(accepted.end(), std::make_move_iterator(current.begin()), std::make_move_iterator(current.end()));
    const std::size_t removed = accepted.size() > kMaxFindings ? accepted.size() - kMaxFindings : 0;
    accepted.erase(accepted.begin(), accepted.begin() + static_cast<std::ptrdiff_t>(removed));
    current = std::move(accepted);
    return static_cast<std::uint64_t>(taken > removed ? taken - removed : 0);
  });
}

// The built-in source of that id, or null.
const BlocklistSourceDto* built_in_source(std::string_view id) {
  static const std::vector<BlocklistSourceDto> built_in = default_blocklist_sources();
  auto it = std::ranges::find(built_in, id, &BlocklistSourceDto::id);
  return it == built_in.end() ? nullptr : &*it;
}

// "name (zone)", both in their shown form.
std::string source_shown(const BlocklistSourceDto& source) {
  const std::string_view zone =
      source.kind.tag == BlocklistSourceKind::Tag::AbuseCh ? std::string_view("abuse.ch") : trim(source.kind.zone);
  return shown_form(trim(source.name)) + " (" + shown_form(zone) + ")";
}

// What a backup's block-list row becomes. A built-in's id restores only what
// the user can change on a built-in, `enabled`, on the present source (or
// the built-in one when the user removed it); the file's name, kind and zone
// are dropped. Any other row is a source of its own under a new id, switched
// off as the add command makes one; none when a source of that kind and
// zone is there already.
std::optional<BlocklistSourceDto> source_to_store(const BlocklistSourceDto& given,
                                                  const std::vector<BlocklistSourceDto>& present) {
  if (const BlocklistSourceDto* built_in = built_in_source(given.id)) {
    auto it = std::ranges::find(present, given.id, &BlocklistSourceDto::id);
    BlocklistSourceDto source = it != present.end() ? *it : *built_in;
    source.enabled = given.enabled;
    return source;
  }
  BlocklistSourceDto source{Uuid::new_v4().to_string(), std::string(trim(given.name)),
                            {given.kind.tag, std::string(trim(given.kind.zone))}, false};
  const bool there = std::ranges::any_of(present, [&](const BlocklistSourceDto& p) {
    return p.kind.tag == source.kind.tag && ascii_lower(p.kind.zone) == ascii_lower(source.kind.zone);
  });
  if (there) return std::nullopt;
  return source;
}

// The models folder of this machine, when the engine services can name it.
std::optional<std::filesystem::path> models_folder(const BackupApp& app) {
  if (!app.handle->engines) return std::nullopt;
  auto dir = models_dir(app.handle->engines->folders());
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

std::optional<std::string> validate_lemonade_backend_name(const std::optional<std::string>& name) {
  static constexpr std::array<std::string_view, 5> known = {"cpu", "vulkan", "auto", "rocm", "cuda"};
  if (name && std::find(known.begin(), known.end(), *name) != known.end()) return name;
  return std::nullopt;
}

Result<ImportSummaryDto> apply_settings_import(BackupApp& app, std::string_view plain) {
  auto parsed = parse_settings_export(bytes_of(plain));
  if (!parsed) return fail(ErrorCode::backup_not_a_backup);
  SettingsExportDto& r = *parsed;
  ScopeExit wipe([&] { wipe_account_passwords(r); });
  StorageContext& ctx = app.storage();
  ImportSummaryDto summary;
  auto& warnings = summary.warnings;
  auto check = [&](const Result<void>& done, std::string_view text) {
    if (!done) warnings.push_back(std::string(text) + done.error().message);
    return done.has_value();
  };

  // A row the commands would refuse is skipped and named; the rest goes on.
  auto refused = [&](const Result<void>& valid, std::string_view kind, std::string_view name) {
    if (!valid) summary.skipped.push_back({std::string(kind), shown_form(name), error_dto(valid.error())});
    return !valid;
  };
  // Commands that change the same files wait until the state holds what the
  // files now hold (the settings file's lock, then the account-edit lock).
  SettingsWrite settings(ctx);
  std::unique_lock edits(ctx.account_edit_lock());

  // 2-4: accounts, whitelist, block-list sources, in the backup's order.
  // The accounts go into the file in one write: a write per account took
  // minutes for a thousand of them.
  const std::vector<MailAccount> before = app.state().accounts.copy();
  std::vector<std::pair<MailAccount, std::string_view>> accounts;
  for (const SettingsAccountDto* row : account_rows_to_take(r.accounts, summary.skipped)) {
    const SettingsAccountDto& a = *row;
    accounts.emplace_back(MailAccount{a.id, a.label, account_from_input(a.protocol, a.host, a.port, a.username, a.password),
                                      a.enabled, std::nullopt, {}, std::nullopt},
                          a.password);
  }
  if (const Result<void> stored = accounts.empty() ? Result<void>{} : store_accounts(ctx, accounts); !stored) {
    for (const auto& [account, password] : accounts)
      check(stored, "Konto '" + shown_form(account.label) + "' konnte nicht gespeichert werden: ");
  } else {
    for (const auto& [account, password] : accounts) {
      ++summary.accounts_imported;
      auto old = std::ranges::find(before, account.id, &MailAccount::id);
      if (old != before.end()) summary.accounts_replaced.push_back(shown_form(old->label));
    }
  }
  for (const auto& e : r.whitelist) {
    if (refused(check_whitelist_pattern(whitelist_pattern_normal_form(e.pattern), e.kind), "whitelist", e.pattern))
      continue;
    if (check(store_whitelist_entry(settings, e.pattern, e.kind),
              "Whitelist-Eintrag '" + shown_form(e.pattern) + "' konnte nicht gespeichert werden: "))
      ++summary.whitelist_imported;
  }
  for (const auto& given : r.blocklist_sources) {
    const bool built_in = built_in_source(given.id) != nullptr;
    if (!built_in && refused(check_blocklist_source(given), "blocklist", given.name)) continue;
    const std::optional<BlocklistSourceDto> source = source_to_store(given, app.state().blocklist_sources.copy());
    if (!source) {
      ++summary.blocklist_sources_imported;
      continue;
    }
    if (!check(store_blocklist_source(settings, *source),
               "Blacklist-Quelle '" + shown_form(source->name) + "' konnte nicht gespeichert werden: "))
      continue;
    ++summary.blocklist_sources_imported;
    if (!built_in) {
      summary.blocklist_sources_added.push_back(source_shown(*source));
      // The next row compares with this one too.
      app.state().blocklist_sources.write([&](auto& list) { list.push_back(*source); });
    }
  }

  // 5: one setter per row; a failing row does not stop the next.
  if (!refused(check_poll_interval_secs(r.poll_interval_secs), "setting", "poll_interval_secs"))
    check(save_poll_interval(settings, r.poll_interval_secs), "Abrufintervall konnte nicht gespeichert werden: ");
  check(save_confirm_before_delete(settings, r.confirm_before_delete),
        "Löschbestätigung konnte nicht gespeichert werden: ");
  check(save_ui_prefs(settings, r.ui_prefs), "Listen-Einstellungen konnten nicht gespeichert werden: ");
  check(save_autopilot_enabled(settings, r.autopilot_enabled),
        "KI-Autopilot-Einstellung konnte nicht gespeichert werden: ");
  if (!refused(check_language_code(r.language), "setting", "language"))
    check(save_language(settings, language_index_of(r.language)), "Sprache konnte nicht gespeichert werden: ");
  check(save_gpu_enabled(settings, r.gpu_enabled), "GPU-Einstellung konnte nicht gespeichert werden: ");
  if (auto mode = engine_mode_of(r.ai_engine_mode)) {
    std::optional<std::string> url;
    if (r.lemonade_url && is_local_lemonade_url(*r.lemonade_url)) url = r.lemonade_url;
    const std::string backend = validate_lemonade_backend_name(r.lemonade_backend).value_or("auto");
    check(save_llm_settings(settings, *mode, url, backend), "KI-Engine-Einstellung konnte nicht gespeichert werden: ");
  }
  if (r.selected_model_id &&
      !refused(check_restored_model_id(*r.selected_model_id, models_folder(app)), "setting", *r.selected_model_id)) {
    check(save_selected_model(settings, *r.selected_model_id), "Modellwahl konnte nicht gespeichert werden: ");
    check(save_model_chosen_by_user(settings, r.model_chosen_by_user),
          "Modellwahl-Merker konnte nicht gespeichert werden: ");
  }
  check(save_update_check_interval(settings, update_interval_of(r.update_check_interval)),
        "Update-Intervall konnte nicht gespeichert werden: ");
  check(save_update_auto_install(settings, r.update_auto_install),
        "Automatische Installation konnte nicht gespeichert werden: ");
  check(save_preferred_mail_client(settings, r.preferred_mail_client),
        "Mail-Programm konnte nicht gespeichert werden: ");

  // 6: a file does not make the program start at log-on; the user switches
  // that on in the settings. Switching it off is taken.
  if (r.autostart && !app.state().autostart.copy()) {
    refused(fail(ErrorCode::autostart_not_restored), "setting", "autostart");
  } else {
    check(save_autostart(settings, r.autostart), "Autostart konnte nicht gespeichert werden: ");
    check(r.autostart ? app.shell.enable_autostart(context::kProductName)
                      : app.shell.disable_autostart(context::kProductName),
          "Autostart konnte nicht umgeschaltet werden: ");
  }

  // 7-8: what reached the files goes into the running state.
  put_into_state(app.state(), reload_after_import(ctx));
  edits.unlock();
  settings.release();
  app.shell.relabel_tray_menu(app.state().language.copy());
  if (app.restart_update_scheduler) app.restart_update_scheduler();

  // 11-12: learned lists, merged in memory, saved when they grew.
  const auto spam_added = merge_learned(app.state().learned_spam, spam_entries_to_take(r.learned_spam, summary),
                                        [](const LearnedSpamEntry& e) -> std::string_view { return e.from_address; });
  const auto clean_added = merge_learned(app.state().learned_clean, clean_entries_to_take(r.learned_clean, summary),
                                         [](const LearnedCleanEntry& e) -> std::string_view { return e.from_domain; });
  summary.learned_imported = spam_added.size() + clean_added.size();
  for (const LearnedCleanEntry& e : clean_added)
    summary.clean_senders_authenticated.push_back(shown_form(e.from_domain));
  // Saved as every change of a list is: the copy taken under the file's save
  // lock, so a verdict learned since the merge is not written over.
  if (!spam_added.empty())
    check(save_learned_spam(ctx, app.state()), "Spam-Lernliste konnte nicht gespeichert werden: ");
  if (!clean_added.empty())
    check(save_learned_clean(ctx, app.state()), "Sauber-Lernliste konnte nicht gespeichert werden: ");

  // 13-15: findings, their save, polling with the restored accounts.
  summary.findings_imported = merge_findings(
      app.state(), findings_to_take(r.findings, app.state().accounts.copy(), summary.findings_skipped));
  if (summary.findings_imported > 0) save_findings(app.handle->storage, app.handle->state);
  restart_polling(app.handle);
  return summary;
}

namespace {

// The plain text of a backup file: opened with the passphrase, or an older
// plain export as it stands. The file is read once; `hash` gets its bytes'
// hash, and an `expected` hash that differs refuses the file before it is
// opened (backup_changed).
Result<WipedText> open_backup_text(BackupApp& app, const std::string& path,
                                   std::optional<platform::SecretText> passphrase,
                                   const std::optional<std::string>& expected, std::string& hash) {
  auto file = read_backup_file(path);
  if (!file) return std::unexpected(file.error());
  hash = file_hash(file->view());
  if (expected && !equals_ignore_ascii_case(*expected, hash)) return fail(ErrorCode::backup_changed);
  if (!is_encrypted_backup(file->view())) return std::move(*file);
  if (!passphrase || passphrase->view().empty()) return fail(ErrorCode::backup_passphrase_required);
  auto opened = run_on_pool(app.pool, [bytes = std::move(file->str()), copy = std::move(*passphrase)]() mutable {
    return run_backup_decrypt_blocking(std::move(bytes), std::move(copy));
  });
  if (!opened) return std::unexpected(Error(ErrorCode::backup_decrypt_stopped).with_cause(opened.error()));
  if (!*opened) return fail(backup_error_code(opened->error().kind));
  return std::move(**opened);
}

}  // namespace

Result<ImportSummaryDto> import_settings_from_path(BackupApp& app, const std::string& path,
                                                   std::optional<platform::SecretText> passphrase,
                                                   const std::optional<std::string>& expected_hash) {
  std::string hash;
  auto plain = open_backup_text(app, path, std::move(passphrase), expected_hash, hash);
  if (!plain) return std::unexpected(plain.error());
  return apply_settings_import(app, plain->view());
}

Result<BackupPreviewDto> preview_backup_file(BackupApp& app, const std::string& path,
                                             std::optional<platform::SecretText> passphrase) {
  BackupPreviewDto preview;
  auto plain = open_backup_text(app, path, std::move(passphrase), std::nullopt, preview.file_hash);
  if (!plain) return std::unexpected(plain.error());
  auto parsed = parse_settings_export(bytes_of(plain->view()));
  if (!parsed) return fail(ErrorCode::backup_not_a_backup);
  ScopeExit wipe([&] { wipe_account_passwords(*parsed); });
  // The rows as the apply takes them (its checks, the first row of an id).
  std::vector<ImportSkippedDto> refused;
  const std::vector<MailAccount> present = app.state().accounts.copy();
  for (const SettingsAccountDto* a : account_rows_to_take(parsed->accounts, refused)) {
    auto old = std::ranges::find(present, a->id, &MailAccount::id);
    if (old != present.end())
      preview.accounts_replaced.push_back(shown_form(old->label));
    else
      ++preview.accounts_added;
  }
  for (const ImportSkippedDto& row : refused)
    if (row.reason.code == error_text_of(ErrorCode::account_id_twice)->id) preview.accounts_doubled.push_back(row.name);
  const std::vector<BlocklistSourceDto> sources = app.state().blocklist_sources.copy();
  for (const BlocklistSourceDto& given : parsed->blocklist_sources) {
    const BlocklistSourceDto* built_in = built_in_source(given.id);
    preview.blocklist_sources.push_back(source_shown(built_in ? *built_in : given));
    // A built-in row sets `enabled` on the present source, or brings back one the user removed.
    auto now = std::ranges::find(sources, given.id, &BlocklistSourceDto::id);
    if (built_in && given.enabled && (now == sources.end() || !now->enabled))
      preview.blocklist_switched_on.push_back(source_shown(*built_in));
  }
  // What the file would switch to act on its own or protect less, beside the counts.
  if (parsed->update_auto_install && !app.state().update_auto_install.copy())
    preview.settings_weakened.emplace_back("update_auto_install");
  if (parsed->autopilot_enabled && !app.state().autopilot_enabled.copy())
    preview.settings_weakened.emplace_back("autopilot_enabled");
  if (!parsed->confirm_before_delete && app.state().confirm_before_delete.copy())
    preview.settings_weakened.emplace_back("confirm_before_delete");
  for (const WhitelistEntryDto& entry : parsed->whitelist)
    if (entry.kind == WhitelistKindDto::Domain && is_shared_mail_domain(ascii_lower(trim(entry.pattern))))
      preview.whitelist_shared_domains.push_back(shown_form(entry.pattern));
  preview.whitelist = parsed->whitelist.size();
  preview.learned = parsed->learned_spam.size() + parsed->learned_clean.size();
  preview.findings = parsed->findings.size();
  return preview;
}

Result<std::string> inspect_backup_file(const std::string& path) {
  auto file = read_backup_file(path);
  if (!file) return std::unexpected(file.error());
  if (is_encrypted_backup(file->view())) return std::string("encrypted");
  auto parsed = parse_settings_export(bytes_of(file->view()));
  if (!parsed) return fail(ErrorCode::backup_not_a_backup);
  wipe_account_passwords(*parsed);
  return std::string("legacy_plain");
}

}  // namespace bjw
