#include "storage/file_replace.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/file_ops.h"
#include "runtime/module_log.h"

namespace bjw {

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  auto temp = target;
  temp.replace_extension("tmp");
  return temp;
}

std::mutex& save_lock_for(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;  // guarded by registry_mutex
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[target.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
  auto temp = temp_path_for(target);
  if (auto r = platform::replace_file_atomically(target, temp, content); !r) {
    const auto& e = r.error();
    return std::unexpected(Error(e.at_rename ? ErrorCode::file_not_replaced : ErrorCode::file_not_written,
                                 {(e.at_rename ? target : e.temp).string()})
                               .with_cause(e.error));
  }
  return {};
}

std::optional<std::int64_t> unix_secs(const Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::optional<std::filesystem::path> set_aside_unreadable_file(const std::filesystem::path& path,
                                                               const Clock& clock) {
  auto secs = unix_secs(clock);
  if (!secs) return std::nullopt;
  auto name = path.filename();
  if (name.empty()) return std::nullopt;
  auto base = path.parent_path() / (name.string() + ".unreadable-" + std::to_string(*secs));
  auto moved = platform::move_to_free_name(path, base);
  if (!moved) return std::nullopt;
  return *moved;
}

void remove_old_plain_file(const std::filesystem::path& path) {
  if (auto r = platform::zero_and_remove(path); !r)
    module_logger("secure_store")
        ->warn("Alte Klartext-Datei {} konnte nicht geloescht werden: {}", path.string(), r.error().message);
}

}  // namespace bjw
