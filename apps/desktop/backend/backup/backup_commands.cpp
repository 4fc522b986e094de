/*
 * Thin forwarding layer: each command takes the storage or the Documents folder from the
 * application handle and returns the store's result unchanged.
 */
#include "backup/backup_commands.h"

#include "backup/backup_store.h"

namespace bjw {

std::optional<std::string> find_previous_backup(BackupApp& app) { return find_previous_backup_path(app.storage()); }

Result<void> dismiss_previous_backup(BackupApp& app) { return forget_backup_location(app.storage()); }

Result<std::string> default_backup_dir(BackupApp& app) { return ensure_default_backup_dir(app.documents_dir); }

}  // namespace bjw
