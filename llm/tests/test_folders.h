#pragma once
// Helpers of the language-model tests: a temporary folder removed at the end,
// file writes and reads (test_files.h) and fixed platform folders.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "llm/models/app_folders.h"

#include "temp_dir.h"
#include "test_files.h"

namespace bjw::test {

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
