#include "storage/data_file.h"

#include <sodium.h>

#include <cstdlib>

namespace bjw {
namespace {

constexpr std::string_view kMagic = "BJWDAT";
constexpr char kVersion = 0x01;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonce == 24 && kTag == 16);

std::unexpected<EncryptedFileError> container_error(EncryptedFileError::Kind kind,
                                                    std::uint32_t value = 0) {
  return std::unexpected(EncryptedFileError{kind, value});
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random generator: nothing can be sealed safely
}

}  // namespace

DataKey::~DataKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool DataKey::operator==(const DataKey& o) const { return sodium_memcmp(data(), o.data(), 32) == 0; }

void WipedText::wipe() noexcept {
  sodium_memzero(text_.data(), text_.capacity());
  text_.clear();
}

DataKey new_data_key() {
  ensure_sodium();
  std::array<std::uint8_t, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  DataKey key(raw);
  sodium_memzero(raw.data(), raw.size());
  return key;
}

std::string data_file_aad(std::string_view label) {
  std::string aad(kMagic);
  aad += kVersion;
  aad += label;
  return aad;
}

namespace detail {
std::string xchacha_seal(const DataKey& key, std::string_view nonce, std::string_view aad,
                         std::string_view plaintext) {
  std::string out(plaintext.size() + kTag, '\0');
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &len,
                                             bytes(plaintext), plaintext.size(), bytes(aad),
                                             aad.size(), nullptr, bytes(nonce), key.data());
  out.resize(len);
  return out;
}
}  // namespace detail

std::expected<std::string, EncryptedFileError> encrypt_data_file(const DataKey& key,
                                                                 std::string_view label,
                                                                 std::string_view plaintext) {
  ensure_sodium();
  if (plaintext.size() >= kMaxPlaintext) return container_error(EncryptedFileError::Kind::EncryptionFailed);
  std::string aad = data_file_aad(label);
  std::string out(kContainerOverhead + plaintext.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  out.replace(0, kMagic.size(), kMagic);
  out[6] = kVersion;
  randombytes_buf(o + 7, kNonce);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(o + kContainerHeader, &len, bytes(plaintext),
                                                 plaintext.size(), bytes(aad), aad.size(), nullptr,
                                                 o + 7, key.data()) != 0 ||
      len != plaintext.size() + kTag)
    return container_error(EncryptedFileError::Kind::EncryptionFailed);
  return out;
}

std::expected<WipedText, EncryptedFileError> decrypt_data_file(const DataKey& key,
                                                               std::string_view label,
                                                               std::string_view container) {
  using Kind = EncryptedFileError::Kind;
  if (container.size() < kMagic.size() || container.substr(0, kMagic.size()) != kMagic)
    return container_error(Kind::NotEncrypted);
  if (container.size() < kContainerOverhead) return container_error(Kind::Truncated);
  auto version = static_cast<std::uint8_t>(container[6]);
  if (version != kVersion) return container_error(Kind::UnsupportedVersion, version);
  std::size_t cipher_len = container.size() - kContainerOverhead;
  if (cipher_len >= kMaxPlaintext) return container_error(Kind::AuthenticationFailed);
  ensure_sodium();
  std::string aad = data_file_aad(label);
  WipedText plain(std::string(cipher_len, '\0'));
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.str().data()), &len, nullptr,
          bytes(container) + kContainerHeader, container.size() - kContainerHeader, bytes(aad),
          aad.size(), bytes(container) + 7, key.data()) != 0)
    return container_error(Kind::AuthenticationFailed);
  return plain;
}

}  // namespace bjw
