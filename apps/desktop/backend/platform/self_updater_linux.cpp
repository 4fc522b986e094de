#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "context/app_context.h"
#include "platform/self_updater.h"
#include "update/manifest.h"
#include "update/minisign.h"


namespace bjw::platform {
namespace {

std::string expected_comment(const std::string& version, const std::string& target) {
  return "version:" + version + " target:" + target;
}

// Removes the temporary file unless released.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("Update konnte nicht gespeichert werden: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class LinuxSelfUpdater final : public SelfUpdater {
 public:
  LinuxSelfUpdater(UpdaterConfig config, MinisignPublicKey key) : config_(std::move(config)), key_(key) {}

  Result<std::optional<UpdateOffer>> check(const StopToken& stop) override {
    auto body = https_get_body(config_.manifest_url, config_.check_limits, stop);
    if (!body) return std::unexpected(body.error());
    auto manifest = parse_update_manifest(body->body, config_.target);
    if (!manifest) return std::unexpected(manifest.error());
    if (!manifest->package || !version_is_newer(manifest->version, config_.version)) return std::nullopt;
    UpdateOffer offer{manifest->version, manifest->notes, manifest->package->url, manifest->package->signature};
    auto sig = checked_signature(offer);
    if (!sig) return std::unexpected(sig.error());
    return offer;
  }

  Result<void> download_and_install(const UpdateOffer& offer, const UpdateChunkFn& on_chunk,
                                    const StopToken& stop) override {
    auto sig = checked_signature(offer);
    if (!sig) return std::unexpected(sig.error());
    const auto& exe = config_.executable;
    TempFile temp;
    temp.path = (exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX")).string();
    temp.fd = mkostemp(temp.path.data(), O_CLOEXEC);  // O_EXCL, 0600
    if (temp.fd < 0) {
      temp.path.clear();
      return fail(std::string("Update konnte nicht gespeichert werden: ") + std::strerror(errno));
    }
    Result<void> written;
    auto response = https_get(offer.url, config_.download_limits, stop,
                              [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                written = write_all(temp.fd, chunk);
                                if (!written) return false;
                                if (on_chunk) on_chunk(chunk.size(), total);
                                return !stop.stop_requested();
                              });
    if (!written) return written;
    if (!response) return std::unexpected(response.error());
    if (auto ok = verify_minisign_fd(key_, *sig, temp.fd); !ok) return ok;
    if (fchmod(temp.fd, 0755) != 0 || fsync(temp.fd) != 0) {
      return fail(std::string("Update konnte nicht gespeichert werden: ") + std::strerror(errno));
    }
    if (rename(temp.path.c_str(), exe.c_str()) != 0) {
      return fail(std::string("Update konnte nicht installiert werden: ") + std::strerror(errno));
    }
    temp.path.clear();
    if (int dir = open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return {};
  }

  Error restart() override {
    spdlog::default_logger()->flush();
    std::vector<char*> args;
    for (auto& a : config_.argv) args.push_back(a.data());
    if (args.empty()) args.push_back(const_cast<char*>(config_.executable.c_str()));
    args.push_back(nullptr);
    execv(config_.executable.c_str(), args.data());
    Error error(std::string("Neustart nach dem Update fehlgeschlagen: ") + std::strerror(errno));
    spdlog::error("{}", error.message);
    return error;
  }

 private:
  // Key id, global signature, and the version and target bound in the comment.
  Result<MinisignSignature> checked_signature(const UpdateOffer& offer) const {
    auto sig = decode_signature_setting(offer.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_minisign_global(key_, *sig); !ok) return std::unexpected(ok.error());
    if (sig->trusted_comment != expected_comment(offer.version, config_.target)) {
      return fail("Update-Signatur gehört nicht zu dieser Version");
    }
    return sig;
  }

  UpdaterConfig config_;
  MinisignPublicKey key_;
};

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

std::string notes_url(const UpdaterConfig& config) {
  const auto& url = config.manifest_url;
  if (!url.starts_with("https://")) return {};
  auto path = url.find('/', 8);
  return url.substr(0, path) + kNotesPath;
}

Result<std::unique_ptr<SelfUpdater>> make_self_updater(const UpdaterConfig& config) {
  if (config.manifest_url.empty() || config.public_key.empty()) {
    return fail("Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet");
  }
  if (!config.manifest_url.starts_with("https://")) return fail("Die Adresse des Update-Servers ist ungültig");
  if (config.executable.empty()) return fail("Der Pfad des laufenden Programms ist unbekannt");
  auto key = decode_public_key_setting(config.public_key);
  if (!key) return std::unexpected(key.error());
  return std::make_unique<LinuxSelfUpdater>(config, *key);
}

}  // namespace bjw::platform
