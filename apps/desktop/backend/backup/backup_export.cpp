/*
 * Gathers the running settings into one record, turns it into JSON, seals that on the blocking
 * pool and puts the sealed bytes in place of the target file. Each stage hands its result to the
 * next and drops its own secrets, so clear passwords live only as long as a stage needs them.
 * Before the replacement, the temporary file is read back and decrypted with the same passphrase.
 * Only after a successful replacement is the path remembered.
 */
#include "backup/backup_export.h"

#include <sodium.h>

#include "context/app_context.h"
#include "platform/file_ops.h"
#include "runtime/module_log.h"
#include "storage/file_replace.h"
#include "storage/settings_store.h"
#include "storage/startup.h"

namespace bjw {
namespace {

// Reads the temporary file back and opens it with the passphrase; the
// decrypted text is wiped unread. The error is the command's answer.
Result<void> verify_written(BackupApp& app, const std::filesystem::path& temp, std::string_view passphrase) {
  // The hook comes before the read, so whatever a test does to the file is what the check sees.
  if (app.before_verify) app.before_verify(temp);
  // The export refuses larger files before sealing, so a file it wrote itself fits this limit.
  auto bytes = platform::read_regular_file_at_most(temp, kMaxBackupFileBytes);
  if (!bytes) return std::unexpected(Error(ErrorCode::backup_check_unreadable).with_cause(bytes.error()));
  // The job owns its file bytes and its own passphrase copy; it is mutable because it moves both
  // out when it runs.
  auto opened = run_on_pool(app.pool, [file = std::move(*bytes),
                                       copy = platform::SecretText(std::string(passphrase))]() mutable {
    return run_backup_decrypt_blocking(std::move(file), std::move(copy));
  });
  // Two results are nested: the outer one tells whether the job ran at all, the inner one whether
  // the file opened.
  if (!opened) return std::unexpected(Error(ErrorCode::backup_check_stopped).with_cause(opened.error()));
  if (!*opened) return fail(ErrorCode::backup_verify_failed);
  return {};
}

}  // namespace

// Wiping the capacity also reaches bytes beyond the current length. The strings keep their length
// and then hold zero characters, so serialise the record first.
void wipe_account_passwords(SettingsExportDto& record) {
  for (auto& account : record.accounts) sodium_memzero(account.password.data(), account.password.capacity());
}

// Reserving the full count keeps the vector from reallocating while entries that hold passwords
// are added.
std::vector<SettingsAccountDto> export_account_records(const std::vector<MailAccount>& accounts) {
  std::vector<SettingsAccountDto> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) {
    const auto& c = a.server.config;
    out.push_back(SettingsAccountDto{a.id, a.label, a.server.protocol, c.host, c.port, c.username, c.password,
                                     a.enabled});
  }
  return out;
}

// The accounts and the model settings are copied before the joint lock is taken, so they may be
// slightly older than the rest of the record.
SettingsExportDto build_settings_export(const BackupApp& app) {
  const AppState& state = app.state();
  SettingsExportDto r;
  r.accounts = state.accounts.read([](const auto& list) { return export_account_records(list); });
  state.llm.read([&](const LlmState& llm) {
    r.selected_model_id = llm.selected_model_id;
    r.model_chosen_by_user = llm.model_chosen_by_user;
    r.gpu_enabled = llm.gpu_enabled;
    r.ai_engine_mode = std::string(engine_mode_name(llm.engine_mode));
    r.lemonade_url = llm.lemonade_url;
    r.lemonade_backend = llm.lemonade_backend;
  });
  r.format = std::string(kSettingsExportFormat);
  r.app_version = std::string(context::kVersionText);
  // A clock value that gives no seconds is stored as 0 instead of failing the export.
  r.exported_at_unix = static_cast<std::uint64_t>(unix_secs(app.handle->storage.clock()).value_or(0));
  // Parameters and state members are matched by position only. A new part must go to the same
  // place in both lists; two swapped parts of the same type would still compile and land in each
  // other's fields.
  read_together(
      [&](const auto& whitelist, const auto& sources, const auto& poll, const auto& autostart, const auto& confirm,
          const auto& autopilot, const auto& language, const auto& interval, const auto& auto_install,
          const auto& mail_client) {
        for (const auto& e : whitelist) r.whitelist.push_back(WhitelistEntryDto{e.pattern, e.kind});
        r.blocklist_sources = sources;
        r.poll_interval_secs = poll;
        r.autostart = autostart;
        r.confirm_before_delete = confirm;
        r.autopilot_enabled = autopilot;
        r.language = std::string(language_code(language));
        r.update_check_interval = interval;
        r.update_auto_install = auto_install;
        r.preferred_mail_client = mail_client;
        r.ui_prefs = load_ui_prefs(app.storage());
        // The last three parts are locked inside the callback, while the first ten are still held,
        // so all thirteen show one moment.
        read_together(
            [&](const auto& spam, const auto& clean, const auto& findings) {
              r.learned_spam = spam;
              r.learned_clean = clean;
              r.findings = findings;
            },
            state.learned_spam, state.learned_clean, state.findings);
      },
      state.whitelist, state.blocklist_sources, state.poll_interval_secs, state.autostart,
      state.confirm_before_delete, state.autopilot_enabled, state.language, state.update_check_interval,
      state.update_auto_install, state.preferred_mail_client);
  return r;
}

Result<void> export_settings_encrypted(BackupApp& app, const std::string& path, platform::SecretText passphrase) {
  // Characters are counted, not bytes: three umlauts are six bytes of UTF-8 but count as 3 and are
  // refused.
  if (count_scalar_values(passphrase.view()) < MIN_PASSPHRASE_CHARS) return fail(ErrorCode::backup_passphrase_too_short);
  WipedText json;
  {
    SettingsExportDto record = build_settings_export(app);
    json = WipedText(serialize_settings_export(record));
    // From here on the JSON is the only copy the export needs, so the record's passwords go before
    // the slow key derivation starts.
    wipe_account_passwords(record);
  }
  // Sealing adds exactly a header and a tag, so the final size is known now and an oversized
  // backup is refused before the key derivation is paid for.
  if (json.view().size() + BACKUP_HEADER_LEN + BACKUP_TAG_LEN > kMaxBackupFileBytes)
    return std::unexpected(Error(ErrorCode::backup_write_failed)
                               .with_cause(Error(ErrorCode::backup_too_big, {std::to_string(kMaxBackupFileBytes)})));

  // The JSON is moved, as nothing needs it later; the passphrase is copied, because the check of
  // the written file uses it again.
  auto sealed = run_on_pool(app.pool, [payload = std::move(json),
                                       copy = platform::SecretText(std::string(passphrase.view())),
                                       params = app.kdf]() mutable {
    return run_backup_encrypt_blocking(std::move(payload), std::move(copy), params);
  });
  if (!sealed) return std::unexpected(Error(ErrorCode::backup_encrypt_stopped).with_cause(sealed.error()));
  if (!*sealed) return fail(backup_error_code(sealed->error().kind));

  // The new file replaces the target only once it has been opened again: a
  // failed check keeps the previous backup. The temporary name is new for
  // every export (created exclusively, so a planted link is never followed).
  const std::filesystem::path target(path);
  // The suffix is appended to the whole name, so "a.bak" gives "a.bak.tmp" in the same folder.
  auto temp_pattern = target;
  temp_pattern += ".tmp";
  auto written = platform::replace_file_atomically_checked(
      target, temp_pattern, **sealed,
      [&](const std::filesystem::path& temp) { return verify_written(app, temp, passphrase.view()); });
  if (!written) {
    // An error from verify_written is already the command's answer; only failures of the writing
    // itself get the write error wrapped around them.
    if (written.error().at_check) return std::unexpected(written.error().error);
    return std::unexpected(Error(ErrorCode::backup_write_failed).with_cause(written.error().error));
  }

  // The backup is complete at this point, so a failure here is logged and the export still
  // succeeds.
  if (auto remembered = remember_backup_location(app.storage(), path); !remembered)
    module_logger("backup")->warn("Backup-Pfad konnte nicht fuer die automatische Wiedererkennung gemerkt werden: {}",
                                  remembered.error().message);
  return {};
}

}  // namespace bjw
