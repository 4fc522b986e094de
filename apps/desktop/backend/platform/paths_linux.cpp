#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace bjw::platform {

namespace {

// $<variable> when absolute, else ~/<fallback>, joined with the app identifier.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / app_identifier;
  auto home = home_dir_path();
  if (!home) return std::unexpected(home.error());
  return *home / fallback / app_identifier;
}

}  // namespace

Result<std::filesystem::path> home_dir_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return fail(ErrorCode::no_home);
  return std::filesystem::path(home);
}

Result<std::filesystem::path> config_dir_path() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> data_dir_path() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> documents_dir_path() {
  auto home = home_dir_path();
  if (!home) return std::unexpected(home.error());
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const auto config = xdg != nullptr && xdg[0] == '/' ? std::filesystem::path(xdg) : *home / ".config";
  // The format of xdg-user-dirs: lines XDG_NAME_DIR="$HOME/yyy" or "/yyy",
  // no other shell syntax; the home folder itself means the entry is unset.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || std::string_view(line).substr(start, key.size()) != key) continue;
    const std::string value = line.substr(start + key.size());
    std::string unescaped;
    bool closed = false;
    for (std::size_t i = 0; i < value.size() && !closed; ++i) {
      if (value[i] == '"') closed = true;
      else unescaped += value[i] == '\\' && i + 1 < value.size() ? value[++i] : value[i];
    }
    if (!closed) continue;
    if (unescaped.starts_with("$HOME")) {
      auto rest = unescaped.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      const auto first = rest.find_first_not_of('/');
      found = first == std::string::npos ? *home : *home / rest.substr(first);
    } else if (!unescaped.empty() && unescaped[0] == '/') {
      found = std::filesystem::path(unescaped);
    }
  }
  if (found && found->lexically_normal() != home->lexically_normal()) return *found;
  return *home / "Documents";
}

std::vector<std::filesystem::path> lemonade_server_folders() {
  std::vector<std::filesystem::path> roots;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    roots.emplace_back(xdg);
  } else if (auto home = home_dir_path()) {
    roots.push_back(*home / ".local/share");
  }
  roots.emplace_back("/opt");
  std::vector<std::filesystem::path> folders;
  for (const auto& root : roots) {
    folders.push_back(root / "lemonade_server" / "bin");
    folders.push_back(root / "lemonade-server" / "bin");
  }
  folders.emplace_back("/usr/local/bin");
  folders.emplace_back("/usr/bin");
  return folders;
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(std::strerror(errno));
  }
  // Checked and tightened through one descriptor, so a link planted between
  // the check and the change cannot redirect it.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail(ErrorCode::dir_is_link);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(ErrorCode::dir_is_link);
    return fail(std::strerror(errno));
  }
  const auto refuse = [fd](Error error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  if (::fstat(fd, &st) != 0) return refuse(Error(std::strerror(errno)));
  if (st.st_uid != ::geteuid())
    return refuse(Error(ErrorCode::dir_foreign, {std::to_string(st.st_uid)}));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return refuse(Error(std::strerror(errno)));
  ::close(fd);
  return {};
}

}  // namespace bjw::platform
