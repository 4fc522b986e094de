#include "backup/backup_store.h"

#include <sys/stat.h>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "storage/file_replace.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// A location file is a path and a number; anything much larger is not one.
constexpr std::uint64_t kMaxLocationFileBytes = 1 << 20;

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string backup_location_text(const BackupLocation& location) {
  JsonWriter path;
  path.string(location.path);
  return "{\n  \"path\": " + path.text() + ",\n  \"saved_at_unix\": " + std::to_string(location.saved_at_unix) +
         "\n}";
}

Result<BackupLocation> read_backup_location(std::string_view text) { return from_json<BackupLocation>(text); }

Result<std::filesystem::path> backup_location_file(const StorageContext& ctx) {
  auto dir = ctx.resolve_config_dir();
  if (!dir)
    return std::unexpected(
        Error(ErrorCode::config_dir_unknown).with_cause(dir.error()));
  if (auto made = platform::create_private_dirs(*dir); !made)
    return std::unexpected(
        Error(ErrorCode::dir_not_made, {dir->string()}).with_cause(made.error()));
  return *dir / kBackupLocationFile;
}

Result<void> remember_backup_location(const StorageContext& ctx, std::string_view path) {
  const BackupLocation location{std::string(path), static_cast<std::uint64_t>(unix_secs(ctx.clock()).value_or(0))};
  auto file = backup_location_file(ctx);
  if (!file) return std::unexpected(file.error());
  // Replaced atomically: an interrupted write leaves the previous location.
  if (auto written = platform::replace_file_atomically(*file, temp_path_for(*file), backup_location_text(location));
      !written)
    return std::unexpected(Error(ErrorCode::backup_path_not_saved).with_cause(written.error().error));
  return {};
}

std::optional<std::string> find_previous_backup_path(const StorageContext& ctx) {
  auto file = backup_location_file(ctx);
  if (!file) return std::nullopt;
  auto present = platform::query_presence(*file);
  if (!present || *present == platform::Presence::Absent) return std::nullopt;
  auto text = platform::read_regular_file_at_most(*file, kMaxLocationFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto location = read_backup_location(*text);
  if (!location || !entry_exists(location->path)) return std::nullopt;
  return std::move(location->path);
}

Result<void> forget_backup_location(const StorageContext& ctx) {
  auto file = backup_location_file(ctx);
  if (!file) return std::unexpected(file.error());
  auto present = platform::query_presence(*file);
  if (!present || *present == platform::Presence::Absent) return {};
  std::error_code ec;
  if (!std::filesystem::remove(*file, ec) && ec)
    return std::unexpected(Error(ErrorCode::backup_path_not_removed).with_cause(ec.message()));
  return {};
}

Result<std::string> ensure_default_backup_dir(const std::function<Result<std::filesystem::path>()>& documents_dir) {
  auto documents = documents_dir();
  if (!documents) return std::unexpected(Error(ErrorCode::documents_dir_unknown).with_cause(documents.error()));
  const auto folder = *documents / kDefaultBackupFolder;
  if (auto made = platform::create_private_dirs(folder); !made)
    return std::unexpected(Error(ErrorCode::backup_dir_not_made).with_cause(made.error()));
  return make_valid_utf8(folder.string());
}

}  // namespace bjw
