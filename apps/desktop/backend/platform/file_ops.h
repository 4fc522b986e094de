#pragma once
// File operations of the stores: atomic replacement, reading whole files, the
// existence query that tells "absent" from "cannot be queried", and moving a
// file aside without ever replacing an earlier one. Files are created 0600.
// Errors carry the operating system's text only; callers add their own frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/error.h"

namespace bjw::platform {

enum class Presence { Present, Absent };

// Absent only for ENOENT/ENOTDIR; any other failure of the query is an error.
Result<Presence> query_presence(const std::filesystem::path& path);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes`, following links (a file
// the user chose). Anything else is refused before a byte is read: a larger
// file by its size ("Datei ist zu gross: {n} Bytes, hoechstens {max}"), and
// what is not a regular file ("Keine regulaere Datei"; a FIFO does not block).
Result<std::string> read_regular_file_at_most(const std::filesystem::path& path, std::uint64_t max_bytes);

struct ReplaceError {
  bool at_rename = false;  // false: writing the temporary file failed
  std::filesystem::path temp;  // the temporary file's name (gone again)
  Error error;
  bool at_check = false;  // the check before the rename refused (its error)
};

// Writes `bytes` to a new temporary file named after `temp` with a unique
// part before its extension ("findings.tmp" -> "findings.Xy3k9Q.tmp", same
// folder as `target`, created 0600 and exclusively, so no two saves ever
// share one), fsyncs it, renames it over `target` and fsyncs the folder. On
// any failure the temporary file is removed and `target` keeps its previous
// content.
std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view bytes);

// The same with `check` run on the written, fsynced and closed temporary file
// before the rename: its error removes the temporary file and leaves
// `target` as it was.
using TempFileCheck = std::function<Result<void>(const std::filesystem::path& temp)>;
std::expected<void, ReplaceError> replace_file_atomically_checked(const std::filesystem::path& target,
                                                                  const std::filesystem::path& temp,
                                                                  std::string_view bytes, const TempFileCheck& check);

// Deletes the regular files directly in `dir` whose name ends in ".tmp"
// (what a crash between write and rename leaves); failures are ignored.
void remove_leftover_temp_files(const std::filesystem::path& dir);

// The first free name of `base`, `base-1`, `base-2`, … (in the folder of
// `base`) that holds `file` afterwards: `file` is renamed there without ever
// replacing an existing file. Returns the new path.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& file,
                                                const std::filesystem::path& base);

// Writes `bytes` as a new file (0600) at the first free name of `base`,
// `base-1`, …, and fsyncs it and its folder; an existing file with exactly
// these bytes counts as written.
Result<std::filesystem::path> write_copy_to_free_name(const std::filesystem::path& base,
                                                      std::string_view bytes);

// Overwrites the file's current length with zeros (failures ignored), then
// deletes it and fsyncs its folder; the error is that of the deletion.
Result<void> zero_and_remove(const std::filesystem::path& path);

}  // namespace bjw::platform
