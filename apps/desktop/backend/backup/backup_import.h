#pragma once
// Restoring a backup: reading and opening the file (or taking an older plain
// JSON export as it is), and applying its record part by part. Only a text
// that is no settings export stops the apply; every other failure becomes a
// German warning and the apply goes on. Every row goes through the commands'
// own checks (storage/field_limits.h) first: a refused one is skipped and
// named in the summary's `skipped`. A file cannot turn the checks against
// the user: a block-list row with a built-in's id sets only that source's
// `enabled`, any other row becomes a new source of its own, switched off;
// learned entries and the selected model must be what the program itself
// writes; restored findings need an account that exists afterwards and a
// band and markers the program writes (the rest is counted). Restored
// learned-clean entries count as model-confirmed (they clear findings of
// authenticated senders only), and a file never switches the log-on start
// on. An import adds and overwrites, never removes, and undoes nothing that
// a later step could not do.
//
// Runs on the calling thread (a command task); the key derivation on the
// blocking pool. Holds at most one state lock at a time; the findings lock for
// one hashed pass over the kept and the restored findings. The plain text and
// the passwords of the parsed record are overwritten with zeros when they go.
// Logs (target `backup`) a reload that could not read its file.
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup_app.h"
#include "platform/secret_text.h"
#include "records/command_results.h"

namespace bjw {

// The same text when it is exactly "cpu", "vulkan", "auto", "rocm" or "cuda".
std::optional<std::string> validate_lemonade_backend_name(const std::optional<std::string>& name);

// backup_not_a_backup when `plain` is no settings export (nothing changed);
// otherwise the counts and the warnings in the order they arose. A file the
// reload cannot read leaves the running values of its fields as they were.
Result<ImportSummaryDto> apply_settings_import(BackupApp& app, std::string_view plain);

// The file is read once. With `expected_hash` (the preview's `file_hash`) it
// is applied only when its bytes are still those the question described:
// otherwise backup_changed and nothing is stored. Errors besides: "Backup-
// Datei konnte nicht gelesen werden: {}" (also for a file over 256 MiB,
// refused unread), backup_passphrase_required (encrypted, none or empty
// given), "Entschluesselung abgebrochen: {}", the opening's code
// (backup_unsupported_version, backup_corrupt, backup_wrong_passphrase),
// backup_not_a_backup.
Result<ImportSummaryDto> import_settings_from_path(BackupApp& app, const std::string& path,
                                                   std::optional<platform::SecretText> passphrase,
                                                   const std::optional<std::string>& expected_hash = std::nullopt);

// What a restore of the file would replace, before anything changes, with
// the hash of the bytes it read: the same errors as
// import_settings_from_path; nothing is stored.
Result<BackupPreviewDto> preview_backup_file(BackupApp& app, const std::string& path,
                                             std::optional<platform::SecretText> passphrase);

// "encrypted" (the magic alone decides) or "legacy_plain" (a plain settings
// export); errors "Backup-Datei konnte nicht gelesen werden: {}" and
// backup_not_a_backup. Blocking file work: not for a thread that must stay free.
Result<std::string> inspect_backup_file(const std::string& path);

}  // namespace bjw
