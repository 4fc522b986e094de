/*
 * Builds the updater that joins manifest, signature check and platform download. A check fetches
 * the manifest and returns an offer only for a newer version with a package for the configured
 * target and an acceptable signature. The installation takes such an offer, checks its signature
 * data again and passes the platform code a callback that verifies the downloaded file. The
 * factory rejects incomplete settings before an updater exists.
 */
#include "update/signed_updater.h"

#include "update/manifest.h"
#include "update/minisign.h"

namespace bjw {
namespace {

using platform::UpdateOffer;

// Compared as a whole string, so spacing and order count: version "1.10.14" and target "x" give
// "version:1.10.14 target:x".
std::string expected_comment(const std::string& version, const std::string& target) {
  return "version:" + version + " target:" + target;
}

class SignedUpdater final : public platform::SelfUpdater {
 public:
  SignedUpdater(platform::UpdaterConfig config, MinisignPublicKey key) : config_(std::move(config)), key_(key) {}

  Result<std::optional<UpdateOffer>> check(const StopToken& stop) override {
    auto body = platform::https_get_body(config_.manifest_url, config_.check_limits, stop);
    if (!body) return std::unexpected(body.error());
    auto manifest = parse_update_manifest(body->body, config_.target);
    if (!manifest) return std::unexpected(manifest.error());
    // No package for this target and no newer version are both normal outcomes, not errors, and
    // the signature is then not looked at.
    if (!manifest->package || !version_is_newer(manifest->version, config_.version)) return std::nullopt;
    UpdateOffer offer{manifest->version, manifest->notes, manifest->package->url, manifest->package->signature};
    // This covers the signature data only; the file's bytes are verified during installation.
    auto sig = checked_signature(offer);
    if (!sig) return std::unexpected(sig.error());
    return offer;
  }

  Result<void> download_and_install(const UpdateOffer& offer, const platform::UpdateChunkFn& on_chunk,
                                    const StopToken& stop) override {
    // The offer comes from the caller, so it is checked again before the download; the callback
    // below also needs the decoded signature.
    auto sig = checked_signature(offer);
    if (!sig) return std::unexpected(sig.error());
    return platform::download_and_replace_executable(
        config_.executable, offer.url, config_.download_limits, on_chunk,
        [&](int fd) { return verify_minisign_fd(key_, *sig, fd); }, stop);
  }

  Error restart() override { return platform::restart_executable(config_.executable, config_.argv); }

 private:
  // Key id, global signature, and the version and target bound in the comment.
  Result<MinisignSignature> checked_signature(const UpdateOffer& offer) const {
    auto sig = decode_signature_setting(offer.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_minisign_global(key_, *sig); !ok) return std::unexpected(ok.error());
    // The global signature covers this comment, so a signature made for another version or target
    // is refused even though it verifies.
    if (sig->trusted_comment != expected_comment(offer.version, config_.target)) {
      return fail(ErrorCode::update_signature_other_version);
    }
    return sig;
  }

  platform::UpdaterConfig config_;
  MinisignPublicKey key_;
};

}  // namespace

std::string notes_url(const platform::UpdaterConfig& config) {
  const auto& url = config.manifest_url;
  if (!url.starts_with("https://")) return {};
  auto path = url.find('/', 8);
  return url.substr(0, path) + kNotesPath;
}

Result<std::unique_ptr<platform::SelfUpdater>> make_self_updater(const platform::UpdaterConfig& config) {
  // Empty settings come first so that they are reported as not set up, not as a bad server
  // address.
  if (config.manifest_url.empty() || config.public_key.empty()) {
    return fail(ErrorCode::updates_not_set_up);
  }
  if (!config.manifest_url.starts_with("https://")) return fail(ErrorCode::update_server_address);
  if (config.executable.empty()) return fail(ErrorCode::update_program_path);
  auto key = decode_public_key_setting(config.public_key);
  if (!key) return std::unexpected(key.error());
  return std::make_unique<SignedUpdater>(config, *key);
}

}  // namespace bjw
