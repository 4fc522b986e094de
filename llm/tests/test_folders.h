#pragma once
// Helpers of the language-model tests: a temporary folder removed at the end,
// file writes (sparse for large sizes) and reads and fixed platform folders.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app_folders.h"

#include "temp_dir.h"

namespace bjw::test {

// Writes `content`, creating the parent folders.
inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of `size` bytes that takes no disk space.
inline void write_sparse(const std::filesystem::path& p, std::uintmax_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(p, size);
}

// Platform folders fixed by the test; an absent folder fails with `reason`.
class FixedAppFolders final : public AppFolders {
 public:
  std::optional<std::filesystem::path> data, profile;
  std::string reason = "kein Benutzerverzeichnis bekannt";

  Result<std::filesystem::path> app_data_dir() const override {
    if (data) return *data;
    return fail(reason);
  }
  Result<std::filesystem::path> profile_dir() const override {
    if (profile) return *profile;
    return fail(reason);
  }
};

}  // namespace bjw::test
