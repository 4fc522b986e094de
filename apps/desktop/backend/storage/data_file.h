#pragma once
// The "BJWDAT" container of the encrypted data files (XChaCha20-Poly1305, the
// label as associated data) and the 32-byte data key it is sealed with.
//
// Container: "BJWDAT" | 0x01 | 24-byte nonce | ciphertext | 16-byte tag; the
// associated data is "BJWDAT" 0x01 followed by the label bytes.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "storage/encrypted_file_error.h"

namespace bjw {

inline constexpr std::size_t kContainerHeader = 31;
inline constexpr std::size_t kContainerOverhead = 47;
// The cipher's own limit on the plaintext (and on the ciphertext without tag).
inline constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 64;

// 32 bytes of key material, overwritten with zeros whenever a copy is destroyed.
class DataKey {
 public:
  DataKey() = default;
  explicit DataKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  DataKey(const DataKey&) = default;
  DataKey& operator=(const DataKey&) = default;
  ~DataKey();
  const std::uint8_t* data() const { return bytes_.data(); }
  bool operator==(const DataKey& o) const;  // in constant time

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// A text whose buffer (its full capacity) is wiped when it is destroyed: the
// plaintext JSON of an encrypted file.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(WipedText&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }
  WipedText& operator=(WipedText&& o) noexcept {
    if (this != &o) { wipe(); text_ = std::move(o.text_); o.wipe(); }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(); }
  std::string& str() { return text_; }
  std::string_view view() const { return text_; }

 private:
  void wipe() noexcept;
  std::string text_;
};

// From the operating system's random generator (libsodium: getrandom).
DataKey new_data_key();
std::string data_file_aad(std::string_view label);
// Fails only with EncryptionFailed (plaintext at or over the cipher's limit).
std::expected<std::string, EncryptedFileError> encrypt_data_file(const DataKey& key,
                                                                 std::string_view label,
                                                                 std::string_view plaintext);
// Checks in this order: magic (NotEncrypted), length (Truncated), version
// (UnsupportedVersion), tag (AuthenticationFailed).
std::expected<WipedText, EncryptedFileError> decrypt_data_file(const DataKey& key,
                                                               std::string_view label,
                                                               std::string_view container);

namespace detail {
// The bare AEAD under a given nonce, for the published test vectors.
std::string xchacha_seal(const DataKey& key, std::string_view nonce, std::string_view aad,
                         std::string_view plaintext);
}  // namespace detail

}  // namespace bjw
