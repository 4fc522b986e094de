#pragma once
// The self-updater's interface (the scheduler is tested with a fake) and its
// platform part: where the running program lies, the download that replaces
// it by rename once checked, and the restart. Reading the manifest and
// checking signatures is the update code's (update/signed_updater.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/https_get.h"
#include "records/error.h"
#include "runtime/stop.h"

namespace bjw::platform {

inline constexpr const char* kUpdateTarget = "linux-x86_64";
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

// A newer version offered by the server, its signature's global part checked.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

using UpdateChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // Nothing newer: nullopt.
  virtual Result<std::optional<UpdateOffer>> check(const StopToken& stop) = 0;
  // Downloads, verifies and puts the new executable in place of the old.
  virtual Result<void> download_and_install(const UpdateOffer& offer, const UpdateChunkFn& on_chunk,
                                            const StopToken& stop) = 0;
  // Starts the program again in this process; returns only on failure.
  virtual Error restart() = 0;
};

struct UpdaterConfig {
  std::string manifest_url;  // https://host[:port]/brenviajunkwarden/updates/latest.json, empty: not set up
  std::string public_key;    // base64 of a minisign public key file, empty: not set up
  std::string version;       // the running program's
  std::string target = kUpdateTarget;
  std::filesystem::path executable;  // the running program, resolved at start-up
  std::vector<std::string> argv;     // the original arguments, for the restart
  HttpsLimits check_limits{};        // the manifest: 1 MiB, 30 s
  HttpsLimits download_limits{.total = std::chrono::milliseconds{0}, .max_bytes = kMaxPackageBytes};
};

// The build settings (empty unless given at configure time), the version,
// the executable from /proc/self/exe and `argv`.
UpdaterConfig updater_config_from_build(std::vector<std::string> argv);

// Checks the whole downloaded file behind `fd` (read from offset 0) before it
// replaces anything.
using VerifyFileFn = std::function<Result<void>(int fd)>;

// Downloads `url` into a private temporary file beside `executable`, has
// `verify` check it, then makes it executable, syncs it and renames it over
// `executable`. On any failure the temporary file is removed and the
// executable stays as it was.
Result<void> download_and_replace_executable(const std::filesystem::path& executable, const std::string& url,
                                             const HttpsLimits& limits, const UpdateChunkFn& on_chunk,
                                             const VerifyFileFn& verify, const StopToken& stop);

// Starts `executable` with `argv` (none: its path alone) in this process;
// returns only on failure.
Error restart_executable(const std::filesystem::path& executable, std::vector<std::string> argv);

}  // namespace bjw::platform
