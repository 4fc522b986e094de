#pragma once
// The language-model stage's view of the per-user folders, on the XDG
// folders of paths.h.
#include "llm/models/app_folders.h"

namespace bjw::platform {

class XdgAppFolders final : public AppFolders {
 public:
  Result<std::filesystem::path> app_data_dir() const override;  // data_dir_path()
  Result<std::filesystem::path> profile_dir() const override;   // home_dir_path()
};

}  // namespace bjw::platform
