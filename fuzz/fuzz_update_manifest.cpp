// The update manifest reader and the minisign signature text inside it, on
// arbitrary bytes: never crashes; what reads as a manifest has a version that
// compares sanely (no version is newer than itself; any size of number).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"
#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bjw::parse_minisign_signature(text);
  (void)bjw::parse_minisign_public_key(text);
  auto manifest = bjw::parse_update_manifest(text, "linux-x86_64");
  if (!manifest) return 0;
  if (bjw::version_is_newer(manifest->version, manifest->version)) std::abort();
  if (bjw::version_is_newer("0.0.0", manifest->version) && manifest->version != "0.0.0") std::abort();
  if (manifest->package) {
    auto sig = bjw::decode_signature_setting(manifest->package->signature);
    if (sig) {
      bjw::MinisignPublicKey key;
      key.key_id = sig->key_id;
      (void)bjw::verify_minisign_global(key, *sig);
    }
  }
  return 0;
}
