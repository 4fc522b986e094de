#pragma once
// Per-user folders on Linux (XDG base directories).
#include <filesystem>
#include <vector>

#include "records/error.h"

namespace bjw::platform {

inline constexpr const char* app_identifier = "com.quenmoor.brenviajunkwarden";

// $XDG_CONFIG_HOME (when set and absolute) or ~/.config, joined with the app
// identifier. Fails only when neither that variable nor a home folder is known.
// Reads the environment on every call; creates nothing.
Result<std::filesystem::path> config_dir_path();

// $XDG_DATA_HOME (when set and absolute) or ~/.local/share, joined with the
// app identifier: the application-data folder (downloaded models). Same
// failure and reading rules as config_dir_path.
Result<std::filesystem::path> data_dir_path();

// $HOME (when absolute), else the home folder of the user's account entry.
Result<std::filesystem::path> home_dir_path();

// The user's Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs (in
// $XDG_CONFIG_HOME or ~/.config; "$HOME/…" or an absolute path, the home
// folder itself counting as unset), else ~/Documents. Creates nothing; fails
// only when no home folder is known.
Result<std::filesystem::path> documents_dir_path();

// Where an installed local model server may be, in order:
// <$XDG_DATA_HOME or ~/.local/share>/lemonade_server/bin, the same under
// "lemonade-server", /opt/lemonade_server/bin, /opt/lemonade-server/bin,
// /usr/local/bin, /usr/bin. A folder whose base cannot be known is left out.
std::vector<std::filesystem::path> lemonade_server_folders();

// Creates `dir` and every missing parent, each with mode 0700. `dir` itself
// must then be a folder of the user's own, not a symbolic link: an existing
// one with a looser mode is tightened to 0700; a link, another user's folder
// or anything else is refused. The error holds the operating system's text or
// the reason for the refusal.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace bjw::platform
