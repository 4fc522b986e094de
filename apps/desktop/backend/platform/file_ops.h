#pragma once
// File operations of the stores: atomic replacement, reading whole files, the
// existence query that tells "absent" from "cannot be queried", and moving a
// file aside without ever replacing an earlier one. Files are created 0600.
// Errors carry the operating system's text only; callers add their own frame.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "records/error.h"

namespace bjw::platform {

enum class Presence { Present, Absent };

// Absent only for ENOENT/ENOTDIR; any other failure of the query is an error.
Result<Presence> query_presence(const std::filesystem::path& path);

Result<std::string> read_whole_file(const std::filesystem::path& path);

struct ReplaceError {
  bool at_rename = false;  // false: writing the temporary file failed
  Error error;
};

// Writes `bytes` to `temp` (same folder as `target`; created 0600, truncated,
// symlinks not followed), fsyncs it, renames it over `target` and fsyncs the
// folder. On any failure the temporary file is removed and `target` keeps its
// previous content. The caller makes sure that no two calls share `temp`.
std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view bytes);

// The first free name of `base`, `base-1`, `base-2`, … (in the folder of
// `base`) that holds `file` afterwards: `file` is renamed there without ever
// replacing an existing file. Returns the new path.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& file,
                                                const std::filesystem::path& base);

// Writes `bytes` as a new file (0600) at the first free name of `base`,
// `base-1`, …; an existing file with exactly these bytes counts as written.
Result<std::filesystem::path> write_copy_to_free_name(const std::filesystem::path& base,
                                                      std::string_view bytes);

// Overwrites the file's current length with zeros (failures ignored), then
// deletes it; the error is that of the deletion.
Result<void> zero_and_remove(const std::filesystem::path& path);

}  // namespace bjw::platform
