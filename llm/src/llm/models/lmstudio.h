#pragma once
// The GGUF files that LM Studio keeps in ~/.lmstudio/models (owner folder,
// repository folder, file): every usable file can be offered as a "local:"
// model, and a catalogue model counts as available when LM Studio holds its
// file. Read only: nothing there is written, moved or deleted. Stateless
// blocking file-system walks; any thread may call them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/models/app_folders.h"
#include "llm/models/catalog.h"

namespace bjw {

struct LocalModelFile {
  std::filesystem::path path;  // root joined with the sub-folders and the file name
  std::string file_name;       // as stored
  std::uint64_t size_mb = 0;   // bytes >> 20
  bool operator==(const LocalModelFile&) const = default;
};

// Files below this are no models worth offering (vocabularies, projectors).
inline constexpr std::uintmax_t kMinLocalModelBytes = 209'715'200;

// The four bytes every GGUF model file starts with.
inline constexpr std::string_view kGgufMagic = "GGUF";
// The file can be read and starts with kGgufMagic: llama.cpp gets no other
// file from another program's folders or from a path the page names.
bool starts_as_gguf(const std::filesystem::path& file);

// "models" in ".lmstudio" of the profile folder; empty without a profile folder.
std::vector<std::filesystem::path> lmstudio_model_roots(const AppFolders& folders);

// The usable files of every root, each scanned with depth 4 (the root and
// three levels of sub-folders).
std::vector<LocalModelFile> scan_lmstudio_models(const AppFolders& folders);

// Appends the usable files in `folder` and, depth first, its sub-folders
// (links to folders followed) while `depth` lasts; 0 reads nothing. Usable:
// a valid UTF-8 name that, lower-cased, ends in ".gguf" and does not start
// with "mmproj-", at least kMinLocalModelBytes, starting as GGUF. Unreadable
// folders and entries are skipped.
void scan_gguf_dir(const std::filesystem::path& folder, unsigned depth, std::vector<LocalModelFile>& out);

// The first file, in the same walk, whose valid UTF-8 name has `name`'s
// length in bytes and equals it ignoring ASCII case (and, with `gguf_only`,
// that starts as GGUF).
std::optional<std::filesystem::path> find_file_by_name(const std::filesystem::path& folder, std::string_view name,
                                                       unsigned depth, bool gguf_only = false);

// LM Studio's copy of a catalogue model: <root>/<owner>/<repository>/<file>
// after the model's address, else the file's name searched in each root;
// only a file that starts as GGUF.
std::optional<std::filesystem::path> find_catalog_model_in_lmstudio(const CatalogModel& model,
                                                                    const AppFolders& folders);

}  // namespace bjw
