#pragma once
// The per-user folders that the language-model stage reads, named by the
// platform layer of the application (XDG on Linux), so that this library
// never includes the back end. Implementations read the environment afresh
// on every call and create nothing; every thread may call them.
#include <filesystem>

#include "records/error.h"

namespace bjw {

class AppFolders {
 public:
  virtual ~AppFolders() = default;
  // The application's data folder (downloaded models live in its "models").
  // The error carries the platform's reason.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // The user's profile (home) folder.
  virtual Result<std::filesystem::path> profile_dir() const = 0;
};

}  // namespace bjw
