#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "context/app_context.h"
#include "platform/self_updater.h"

namespace bjw::platform {
namespace {

// Removes the temporary file unless released.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

Result<void> write_update(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(Error(ErrorCode::update_not_saved).with_cause(std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

UpdaterConfig updater_config_from_build(std::vector<std::string> argv) {
  UpdaterConfig config;
  config.manifest_url = std::string(context::update_endpoint());
  config.public_key = std::string(context::update_pubkey());
  config.version = std::string(context::kVersionText);
  std::error_code ec;
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  config.argv = std::move(argv);
  return config;
}

Result<void> download_and_replace_executable(const std::filesystem::path& exe, const std::string& url,
                                             const HttpsLimits& limits, const UpdateChunkFn& on_chunk,
                                             const VerifyFileFn& verify, const StopToken& stop) {
  TempFile temp;
  temp.path = (exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX")).string();
  temp.fd = mkostemp(temp.path.data(), O_CLOEXEC);  // O_EXCL, 0600
  if (temp.fd < 0) {
    temp.path.clear();
    return std::unexpected(Error(ErrorCode::update_not_saved).with_cause(std::strerror(errno)));
  }
  Result<void> written;
  auto response = https_get(url, limits, stop, [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    written = write_update(temp.fd, chunk);
    if (!written) return false;
    if (on_chunk) on_chunk(chunk.size(), total);
    return !stop.stop_requested();
  });
  if (!written) return written;
  if (!response) return std::unexpected(response.error());
  if (auto ok = verify(temp.fd); !ok) return ok;
  if (fchmod(temp.fd, 0755) != 0 || fsync(temp.fd) != 0) {
    return std::unexpected(Error(ErrorCode::update_not_saved).with_cause(std::strerror(errno)));
  }
  if (rename(temp.path.c_str(), exe.c_str()) != 0) {
    return std::unexpected(Error(ErrorCode::update_not_installed).with_cause(std::strerror(errno)));
  }
  temp.path.clear();
  if (int dir = open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

Error restart_executable(const std::filesystem::path& executable, std::vector<std::string> argv) {
  spdlog::default_logger()->flush();
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  if (args.empty()) args.push_back(const_cast<char*>(executable.c_str()));
  args.push_back(nullptr);
  execv(executable.c_str(), args.data());
  const Error error = Error(ErrorCode::update_restart_failed).with_cause(std::strerror(errno));
  spdlog::error("{}", error.message);
  return error;
}

}  // namespace bjw::platform
