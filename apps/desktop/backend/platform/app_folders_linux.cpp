/*
 * Passes both folder queries to the functions of paths.h and returns their results unchanged.
 */
#include "platform/app_folders_linux.h"

#include "platform/paths.h"

namespace bjw::platform {

Result<std::filesystem::path> XdgAppFolders::app_data_dir() const { return data_dir_path(); }

Result<std::filesystem::path> XdgAppFolders::profile_dir() const { return home_dir_path(); }

}  // namespace bjw::platform
