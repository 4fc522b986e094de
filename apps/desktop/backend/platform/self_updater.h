#pragma once
// The self-updater: reads the signed manifest on the update server, downloads
// and verifies the package, replaces the running executable by rename and
// restarts it. Behind an interface so the scheduler can be tested with a fake.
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
inline constexpr const char* kNotesPath = "/brenviajunkwarden/updates/notes-i18n.json";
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
// notes-i18n.json on the manifest's server (scheme, host and port kept).
std::string notes_url(const UpdaterConfig& config);

// Fails with a German text when the server or key is not set up or invalid.
Result<std::unique_ptr<SelfUpdater>> make_self_updater(const UpdaterConfig& config);

}  // namespace bjw::platform
