#pragma once
// minisign signatures (Ed25519, legacy "Ed" over the bytes or prehashed "ED"
// over their BLAKE2b-512), verified with libsodium. The key id, the signature
// and the global signature over the trusted comment are all checked.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/error.h"

namespace bjw {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// A public key file's text ("untrusted comment: ...\n<base64>") or its base64
// line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The build setting's form: base64 of the whole public key file.
Result<MinisignPublicKey> decode_public_key_setting(std::string_view base64);
// A signature file's text (four lines: untrusted comment, signature, trusted
// comment, global signature).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// The manifest's form: base64 of the whole signature file.
Result<MinisignSignature> decode_signature_setting(std::string_view base64);

// Key id and global signature (over signature + trusted comment).
Result<void> verify_minisign_global(const MinisignPublicKey& key, const MinisignSignature& sig);
// All of it over `bytes`.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> bytes);
// All of it over the whole file behind `fd` (read with pread from offset 0).
Result<void> verify_minisign_fd(const MinisignPublicKey& key, const MinisignSignature& sig, int fd);

}  // namespace bjw
