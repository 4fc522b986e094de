#include "backup/backup_import.h"

#include "backup/backup_export.h"
#include "backup/backup_file.h"

#include <algorithm>
#include <array>

#include "context/app_context.h"
#include "llm/server/lemonade_client.h"
#include "platform/file_ops.h"
#include "rating/batch_rating.h"
#include "records/settings_export.h"
#include "runtime/guard.h"
#include "runtime/module_log.h"
#include "scan/polling.h"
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
  if (!bytes) return fail("Backup-Datei konnte nicht gelesen werden: " + bytes.error().message);
  return WipedText(std::move(*bytes));
}

// Same length, equal after folding A-Z only: "Ä" and "ä" stay different.
bool ascii_fold_equal(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return fold(x) == fold(y);
         });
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

// A file someone hands the user must not silence the checks for a forged
// sender: a restored learned-clean entry counts as one the model confirmed,
// which clears findings only when the sender is authenticated. The user's own
// entries keep working for the real sender; a later "not spam" of the user
// confirms the domain again for every sender.
std::vector<LearnedCleanEntry> clean_entries_to_take(const std::vector<LearnedCleanEntry>& backup,
                                                     ImportSummaryDto& summary) {
  std::vector<LearnedCleanEntry> out;
  for (const LearnedCleanEntry& entry : backup) {
    if (auto valid = check_whitelist_pattern(entry.from_domain, WhitelistKindDto::Domain); !valid) {
      summary.skipped.push_back({"learned_clean", shown_form(entry.from_domain), valid.error().message});
      continue;
    }
    out.push_back(entry);
    out.back().confirmed_by = ConfirmationSource::Ai;
  }
  return out;
}

// Appends the entries whose key matches none in the list (nor one appended
// before); the present entry wins. Answers the entries appended.
template <class Entry, class Key>
std::vector<Entry> merge_learned(Guarded<std::vector<Entry>>& field, const std::vector<Entry>& backup, Key key) {
  return field.write([&](std::vector<Entry>& list) {
    std::vector<Entry> added;
    for (const Entry& entry : backup) {
      bool known = std::any_of(list.begin(), list.end(),
                               [&](const Entry& e) { return ascii_fold_equal(key(e), key(entry)); });
      if (known) continue;
      list.push_back(entry);
      added.push_back(entry);
    }
    return added;
  });
}

// The backup's new findings go before the current ones (they count as the
// oldest), seen; a list over 500 loses its front. Answers how many stayed.
std::uint64_t merge_findings(AppState& state, const std::vector<FindingRecord>& backup) {
  return state.findings.write([&](std::vector<FindingRecord>& current) {
    std::vector<FindingRecord> accepted;
    auto same = [](const FindingRecord& a, const FindingRecord& b) {
      return a.account_id == b.account_id && a.message_id == b.message_id;
    };
    for (const FindingRecord& record : backup) {
      auto dup = [&](const FindingRecord& r) { return same(r, record); };
      if (std::any_of(current.begin(), current.end(), dup) || std::any_of(accepted.begin(), accepted.end(), dup))
        continue;
      accepted.push_back(record);
      accepted.back().seen = true;
    }
    const std::size_t taken = accepted.size();
    accepted.insert(accepted.end(), std::make_move_iterator(current.begin()), std::make_move_iterator(current.end()));
    const std::size_t removed = accepted.size() > kMaxFindings ? accepted.size() - kMaxFindings : 0;
    accepted.erase(accepted.begin(), accepted.begin() + static_cast<std::ptrdiff_t>(removed));
    current = std::move(accepted);
    return static_cast<std::uint64_t>(taken > removed ? taken - removed : 0);
  });
}

}  // namespace

std::optional<std::string> validate_lemonade_backend_name(const std::optional<std::string>& name) {
  static constexpr std::array<std::string_view, 5> known = {"cpu", "vulkan", "auto", "rocm", "cuda"};
  if (name && std::find(known.begin(), known.end(), *name) != known.end()) return name;
  return std::nullopt;
}

Result<ImportSummaryDto> apply_settings_import(BackupApp& app, std::string_view plain) {
  auto parsed = parse_settings_export(bytes_of(plain));
  if (!parsed) return fail("backup:not_a_backup");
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
    if (!valid) summary.skipped.push_back({std::string(kind), shown_form(name), valid.error().message});
    return !valid;
  };
  // Commands that change the same files wait until the state holds what the
  // files now hold (the settings file's lock, then the account-edit lock).
  SettingsWrite settings(ctx);
  std::unique_lock edits(ctx.account_edit_lock());

  // 2-4: accounts, whitelist, block-list sources, in the backup's order.
  const std::vector<MailAccount> before = app.state().accounts.copy();
  for (const auto& a : r.accounts) {
    if (refused(check_account(a), "account", a.label)) continue;
    MailAccount account{a.id, a.label, account_from_input(a.protocol, a.host, a.port, a.username, a.password),
                        a.enabled, std::nullopt, {}, std::nullopt};
    if (!check(store_account(ctx, account, a.password),
               "Konto '" + shown_form(a.label) + "' konnte nicht gespeichert werden: "))
      continue;
    ++summary.accounts_imported;
    auto old = std::ranges::find(before, a.id, &MailAccount::id);
    if (old != before.end()) summary.accounts_replaced.push_back(shown_form(old->label));
  }
  for (const auto& e : r.whitelist) {
    if (refused(check_whitelist_pattern(whitelist_pattern_normal_form(e.pattern), e.kind), "whitelist", e.pattern))
      continue;
    if (check(store_whitelist_entry(settings, e.pattern, e.kind),
              "Whitelist-Eintrag '" + shown_form(e.pattern) + "' konnte nicht gespeichert werden: "))
      ++summary.whitelist_imported;
  }
  for (const auto& given : r.blocklist_sources) {
    if (refused(check_blocklist_source(given), "blocklist", given.name)) continue;
    BlocklistSourceDto source = given;
    source.name = std::string(trim(given.name));
    source.kind.zone = std::string(trim(given.kind.zone));
    if (check(store_blocklist_source(settings, source),
              "Blacklist-Quelle '" + shown_form(source.name) + "' konnte nicht gespeichert werden: "))
      ++summary.blocklist_sources_imported;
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
  if (r.selected_model_id) {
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
    refused(fail("Autostart wird beim Wiederherstellen nicht eingeschaltet"), "setting", "autostart");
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
  const auto spam_added = merge_learned(app.state().learned_spam, r.learned_spam,
                                        [](const LearnedSpamEntry& e) -> std::string_view { return e.from_address; });
  const auto clean_added = merge_learned(app.state().learned_clean, clean_entries_to_take(r.learned_clean, summary),
                                         [](const LearnedCleanEntry& e) -> std::string_view { return e.from_domain; });
  summary.learned_imported = spam_added.size() + clean_added.size();
  for (const LearnedCleanEntry& e : clean_added)
    summary.clean_senders_authenticated.push_back(shown_form(e.from_domain));
  if (!spam_added.empty())
    check(write_learned_spam_list(ctx, app.state().learned_spam.copy()),
          "Spam-Lernliste konnte nicht gespeichert werden: ");
  if (!clean_added.empty())
    check(write_learned_clean_list(ctx, app.state().learned_clean.copy()),
          "Sauber-Lernliste konnte nicht gespeichert werden: ");

  // 13-15: findings, their save, polling with the restored accounts.
  summary.findings_imported = merge_findings(app.state(), r.findings);
  if (summary.findings_imported > 0) save_findings(app.handle->storage, app.handle->state);
  restart_polling(app.handle);
  return summary;
}

Result<ImportSummaryDto> import_settings_from_path(BackupApp& app, const std::string& path,
                                                   std::optional<platform::SecretText> passphrase) {
  auto file = read_backup_file(path);
  if (!file) return std::unexpected(file.error());
  WipedText plain;
  if (is_encrypted_backup(file->view())) {
    if (!passphrase || passphrase->view().empty()) return fail("backup:passphrase_required");
    auto opened = run_on_pool(app.pool, [bytes = std::move(file->str()), copy = std::move(*passphrase)]() mutable {
      return run_backup_decrypt_blocking(std::move(bytes), std::move(copy));
    });
    if (!opened) return fail("Entschluesselung abgebrochen: " + opened.error().message);
    if (!*opened) return fail(backup_error_code(opened->error().kind));
    plain = std::move(**opened);
  } else {
    plain = std::move(*file);
  }
  return apply_settings_import(app, plain.view());
}

Result<std::string> inspect_backup_file(const std::string& path) {
  auto file = read_backup_file(path);
  if (!file) return std::unexpected(file.error());
  if (is_encrypted_backup(file->view())) return std::string("encrypted");
  auto parsed = parse_settings_export(bytes_of(file->view()));
  if (!parsed) return fail("backup:not_a_backup");
  wipe_account_passwords(*parsed);
  return std::string("legacy_plain");
}

}  // namespace bjw
