#pragma once
// The six backup commands of the page as plain functions over the
// application's backup handle; the dispatch decodes the arguments and turns
// the results into the page's answers (errors with their codes).
#include <optional>
#include <string>

#include "backup/backup_app.h"
#include "backup/backup_export.h"
#include "backup/backup_import.h"

namespace bjw {

// export_settings_encrypted, import_settings_from_path and inspect_backup_file:
// backup_export.h and backup_import.h.

// The remembered path while something is there; never fails.
std::optional<std::string> find_previous_backup(BackupApp& app);
// Forgets the remembered path; the error chain as one text.
Result<void> dismiss_previous_backup(BackupApp& app);
// The default folder for new backups, created when missing.
Result<std::string> default_backup_dir(BackupApp& app);

}  // namespace bjw
