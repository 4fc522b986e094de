#pragma once
// The export command: the whole configuration, accounts with their passwords
// included, sealed into one passphrase-protected backup file, written through
// a temporary file that is opened again before it replaces the target, and
// then remembered for a later restore.
//
// Secrets: the passphrase copies, the JSON text and the decrypted text of the
// check are overwritten with zeros on every path; the passwords of the record
// as soon as it is serialised. Runs on the calling thread (a command task),
// the two key derivations on the blocking pool. Two exports may run at once:
// each has its own temporary file. Logs (target `backup`) only a location
// that could not be remembered.
#include <string>
#include <vector>

#include "backup/backup_app.h"
#include "backup/backup_store.h"
#include "platform/secret_text.h"
#include "records/account.h"
#include "records/settings_export.h"
#include "storage/mail_account.h"

namespace bjw {

// Overwrites the record's account passwords with zeros (whole buffers).
void wipe_account_passwords(SettingsExportDto& record);

// One entry per account, in order, password in clear; scan positions stay out.
std::vector<SettingsAccountDto> export_account_records(const std::vector<MailAccount>& accounts);

// Accounts and the language-model settings each under their own lock, then
// the other thirteen parts under read locks held together (state.h), the list
// preferences read from config.toml meanwhile. Cannot fail.
SettingsExportDto build_settings_export(const BackupApp& app);

// Null on success. Errors, all of them leaving the target as it was:
// backup_passphrase_too_short (fewer than 4 scalar values, nothing done),
// "Verschluesselung abgebrochen: {}", the sealing's code (backup_encrypt_failed),
// "Backup-Datei konnte nicht geschrieben werden: {}" (also for a file over
// 256 MiB), "Backup-Datei konnte nicht kontrolliert werden: {}",
// "Kontrolle abgebrochen: {}", backup_verify_failed. A location that cannot
// be remembered is only logged.
Result<void> export_settings_encrypted(BackupApp& app, const std::string& path, platform::SecretText passphrase);

}  // namespace bjw
