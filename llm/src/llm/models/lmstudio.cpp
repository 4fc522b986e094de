/*
 * Finds model files in LM Studio's folder tree, either listing all usable ones or looking for one
 * by name. Both tasks hand a visitor to the same recursive walk, and the visitor's return value
 * decides whether the walk goes on. A catalogue lookup first builds the expected path from the
 * model's address and searches by name only if that yields nothing. File-system errors go into
 * error codes, so an unreadable entry is passed over.
 */
#include "llm/models/lmstudio.h"

#include <array>
#include <fstream>
#include <system_error>

#include "text/unicode.h"

namespace bjw {

namespace {

namespace fs = std::filesystem;

// Calls visit(entry) for each entry of `folder` and its sub-folders, depth
// first, while `depth` lasts; stops the walk when visit returns true.
template <class Visit>
bool walk(const fs::path& folder, unsigned depth, Visit& visit) {
  // The depth also bounds the recursion when a link leads back to a parent folder.
  if (depth == 0) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      // A true result is handed up through every level, so one hit ends the whole walk.
      if (walk(it->path(), depth - 1, visit)) return true;
    } else if (!type_ec && visit(*it)) {
      return true;
    }
  }
  return false;
}

// <owner>/<repository> after the model-hosting host in the address.
std::optional<std::pair<std::string_view, std::string_view>> owner_and_repository(std::string_view url) {
  const std::string needle = std::string(model_host()) + "/";
  const auto at = url.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + needle.size());
  rest = rest.substr(0, rest.find(needle));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view repository = rest.substr(slash + 1);
  // "<host>/acme/tiny/resolve/main/x.gguf" gives "acme" and "tiny". Both views point into `url`,
  // which must outlive them.
  return std::pair{rest.substr(0, slash), repository.substr(0, repository.find('/'))};
}

}  // namespace

bool starts_as_gguf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kGgufMagic.size()> head{};
  // A file shorter than the magic fails here, so an empty file is rejected too.
  if (!in.read(head.data(), head.size())) return false;
  return std::string_view(head.data(), head.size()) == kGgufMagic;
}

std::vector<fs::path> lmstudio_model_roots(const AppFolders& folders) {
  auto profile = folders.profile_dir();
  if (!profile) return {};
  return {*profile / ".lmstudio" / "models"};
}

std::vector<LocalModelFile> scan_lmstudio_models(const AppFolders& folders) {
  std::vector<LocalModelFile> out;
  for (const fs::path& root : lmstudio_model_roots(folders)) scan_gguf_dir(root, 4, out);
  return out;
}

void scan_gguf_dir(const fs::path& folder, unsigned depth, std::vector<LocalModelFile>& out) {
  // This visitor returns false for accepted files as well, because true would end the scan at the
  // first one.
  auto visit = [&out](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) return false;
    const std::string lower = to_lower(name);
    if (!lower.ends_with(".gguf") || lower.starts_with("mmproj-")) return false;
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    // The error code is tested before the size: a failed file_size returns the largest value,
    // which would pass the minimum. Opening the file comes last, as the costliest check.
    if (ec || size < kMinLocalModelBytes || !starts_as_gguf(entry.path())) return false;
    out.push_back(LocalModelFile{entry.path(), std::move(name), static_cast<std::uint64_t>(size >> 20)});
    return false;
  };
  walk(folder, depth, visit);
}

std::optional<fs::path> find_file_by_name(const fs::path& folder, std::string_view name, unsigned depth,
                                          bool gguf_only) {
  std::optional<fs::path> found;
  auto visit = [&](const fs::directory_entry& entry) {
    const std::string file = entry.path().filename().string();
    // The cheap length comparison comes first and spares most names the later checks.
    if (file.size() != name.size() || !is_valid_utf8(file) || !equals_ignore_ascii_case(file, name)) return false;
    if (gguf_only && !starts_as_gguf(entry.path())) return false;
    found = entry.path();
    return true;
  };
  walk(folder, depth, visit);
  return found;
}

std::optional<fs::path> find_catalog_model_in_lmstudio(const CatalogModel& model, const AppFolders& folders) {
  const std::vector<fs::path> roots = lmstudio_model_roots(folders);
  if (const auto place = owner_and_repository(model.url)) {
    for (const fs::path& root : roots) {
      const fs::path candidate = root / place->first / place->second / model.file_name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && starts_as_gguf(candidate)) return candidate;
    }
  }
  // Reached when the address has no owner and repository, or when the file there is absent or not
  // GGUF.
  for (const fs::path& root : roots) {
    if (auto hit = find_file_by_name(root, model.file_name, 4, true)) return hit;
  }
  return std::nullopt;
}

}  // namespace bjw
