#pragma once
// Where the last verified backup was written (`backup_location.json` beside
// config.toml, plain JSON: a path and a time stamp, no secret), and the
// default folder for new backups. Nothing is held in memory: every call reads
// or writes the file afresh; no lock guards it (the last write or removal
// wins). Synchronous, any thread; logs nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/json.h"
#include "storage/storage_context.h"

namespace bjw {

inline constexpr std::string_view kBackupLocationFile = "backup_location.json";
inline constexpr std::string_view kDefaultBackupFolder = "BrenviaJunkwarden Backups";

struct BackupLocation {
  std::string path;  // exactly as the export was given it
  std::uint64_t saved_at_unix = 0;
  bool operator==(const BackupLocation&) const = default;
};

template <>
struct JsonRecord<BackupLocation> {
  static constexpr std::string_view name = "BackupLocation";
  static constexpr auto fields =
      json_fields<BackupLocation>(json_field<&BackupLocation::path>("path"),
                                  json_field<&BackupLocation::saved_at_unix>("saved_at_unix", json_default));
};

// The indented file form: "{\n  \"path\": …,\n  \"saved_at_unix\": …\n}", no final line break.
std::string backup_location_text(const BackupLocation& location);
// Object or array form; `saved_at_unix` may be left out (0); only blanks after it.
Result<BackupLocation> read_backup_location(std::string_view text);

// The file's path; creates the configuration folder (0700). Errors:
// "App-Konfigurationsverzeichnis konnte nicht ermittelt werden: …",
// "Verzeichnis {} konnte nicht angelegt werden: …".
Result<std::filesystem::path> backup_location_file(const StorageContext& ctx);
// Replaces the file atomically with `path` and the wall time (0 before 1970).
// Error: that of backup_location_file, or "Backup-Pfad konnte nicht
// gespeichert werden: …".
Result<void> remember_backup_location(const StorageContext& ctx, std::string_view path);
// The remembered path when the file reads and something (any kind of entry,
// links followed) is at that path; otherwise nothing. Never fails.
std::optional<std::string> find_previous_backup_path(const StorageContext& ctx);
// Removes the file; no file is success. Error: that of backup_location_file,
// or "Gemerkter Backup-Pfad konnte nicht entfernt werden: …".
Result<void> forget_backup_location(const StorageContext& ctx);

// "<Documents>/BrenviaJunkwarden Backups", created (0700) when missing.
// Errors: "Dokumente-Ordner konnte nicht ermittelt werden: {}",
// "Backup-Ordner konnte nicht angelegt werden: {}".
Result<std::string> ensure_default_backup_dir(const std::function<Result<std::filesystem::path>()>& documents_dir);

}  // namespace bjw
