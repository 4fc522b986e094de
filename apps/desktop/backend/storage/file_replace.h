#pragma once
// Replacing and setting aside the files of the configuration folder: one save
// lock per file, the atomic replacement through a temporary file, the move of
// an unreadable file to a free name, the removal of an old plain file.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "records/error.h"
#include "runtime/clock.h"

namespace bjw {

// The name the temporary files of a save are made from: the extension
// replaced by "tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The one save lock of a file (by its path), for the life of the process.
// Saves of one file hold it from taking the copy to the rename, so the last
// writer always writes the newest state and no two saves share a temporary file.
std::mutex& save_lock_for(const std::filesystem::path& target);

// Writes `content` to a new temporary file (named after temp_path_for with a
// unique part, see platform::replace_file_atomically) and renames it over
// `target` (temp, fsync, rename, fsync of the folder); the temporary file is
// removed when a step fails. Errors: "Datei {tmp} konnte nicht geschrieben
// werden: …" or "Datei {target} konnte nicht ersetzt werden: …".
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

// Moves an unreadable file to "{name}.unreadable-{secs}" in its folder (with
// "-1", "-2", … appended when that name is taken: an earlier set-aside file is
// never replaced). Nothing when the clock's wall time is before 1970 or the
// move fails.
std::optional<std::filesystem::path> set_aside_unreadable_file(const std::filesystem::path& path,
                                                               const Clock& clock);

// Whole seconds since 1970 of the clock's wall time; nothing before 1970.
std::optional<std::int64_t> unix_secs(const Clock& clock);

// Overwrites an old plain file with zeros, then deletes it; a failed deletion
// is logged (target `secure_store`) at warning level.
void remove_old_plain_file(const std::filesystem::path& path);

}  // namespace bjw
