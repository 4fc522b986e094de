/*
 * Seals a text under a passphrase into a self-describing file image and opens such an image again.
 * Sealing draws a fresh salt and nonce, normalises the passphrase, derives a key with Argon2id and
 * encrypts with XChaCha20-Poly1305, binding the header to the content. Opening checks the header
 * step by step, rejecting cheap-to-detect problems before the costly derivation, and then derives
 * the key the same way from the stored costs and salt. No state is kept between calls. Failures
 * travel as kinds, which are mapped to the application's error codes at the end.
 */
#include "backup/backup_file.h"

#include <argon2.h>
#include <sodium.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstring>
#include <vector>

namespace bjw {
namespace {

using Kind = EncryptedFileError::Kind;

// The value carries the number that belongs to a kind, such as the version found or the required
// passphrase length, and is 0 for the others.
std::unexpected<EncryptedFileError> failure(Kind kind, std::uint32_t value = 0) {
  return std::unexpected(EncryptedFileError{kind, value});
}

// A buffer of fixed size, wiped over its whole length when it goes.
template <class T>
class WipedBuffer {
 public:
  // The size is set once and copying is disabled, so no reallocation or second object can leave
  // text behind that the destructor does not reach.
  explicit WipedBuffer(std::size_t n) : data_(n) {}
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { sodium_memzero(data_.data(), data_.size() * sizeof(T)); }
  T* data() { return data_.data(); }
  std::size_t size() const { return data_.size(); }

 private:
  std::vector<T> data_;
};

// Writes the lowest byte first, whatever the machine's own order: 65536 becomes the bytes 00 00 01
// 00. The caller must have sized the string to at least at + 4.
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reverse of put_u32. Going through unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bytes. The caller checks the length first.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

}  // namespace

// Argon2 needs at least 8 KiB per lane, so 4 lanes require 32 KiB. The lane limit is tested before
// the multiplication, which therefore only sees a bounded count.
bool kdf_params_in_range(const BackupKdfParams& p) {
  return p.p_cost >= 1 && p.p_cost <= kMaxKdfLanes && p.t_cost >= 1 && p.t_cost <= kMaxKdfPasses &&
         p.m_cost_kib <= kMaxKdfMemoryKib && p.m_cost_kib >= 8 * p.p_cost;
}

// Work is memory times passes, computed in 64 bits: 1048576 KiB with 4096 passes is 2^32, which
// would wrap to 0 in 32 bits and pass the limit.
bool kdf_params_affordable(const BackupKdfParams& p) {
  return p.m_cost_kib <= kMaxOpenKdfMemoryKib && std::uint64_t{p.m_cost_kib} * p.t_cost <= kMaxOpenKdfWork;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). A precomposed e with accent,
// C3 A9, counts as 1; an e followed by a combining accent counts as 2, as no normalisation happens
// here.
std::size_t count_scalar_values(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

namespace detail {

// Returns an empty text when ICU reports a failure; derive_backup_key relies on that to notice it.
WipedText nfc_wiped(std::string_view text) {
  // ICU's C API writes into buffers we own, so every copy of the passphrase
  // can be wiped; the C++ API (to_nfc) leaves its UnicodeString copies behind.
  UErrorCode status = U_ZERO_ERROR;
  const auto in_len = static_cast<int32_t>(text.size());
  // UTF-16 never needs more units than UTF-8 needs bytes, so the input length plus a terminator is
  // enough.
  WipedBuffer<UChar> utf16(text.size() + 1);
  int32_t utf16_len = 0;
  // Malformed UTF-8 does not fail here; it is replaced by U+FFFD.
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_len, text.data(), in_len, 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return WipedText();
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return WipedText();
  // NFC grows a text by at most three times (composition exclusions).
  WipedBuffer<UChar> normal(static_cast<std::size_t>(utf16_len) * 3 + 1);
  int32_t normal_len = unorm2_normalize(nfc, utf16.data(), utf16_len, normal.data(),
                                        static_cast<int32_t>(normal.size()), &status);
  if (U_FAILURE(status)) return WipedText();
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for two units. No
  // room is kept for a terminator: ICU then only sets a warning, which U_FAILURE does not count as
  // an error.
  std::string out(static_cast<std::size_t>(normal_len) * 3, '\0');
  int32_t out_len = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, normal.data(), normal_len, &status);
  if (U_FAILURE(status)) {
    // Partly converted text is handed to a WipedText so that it is overwritten as well.
    WipedText discard(std::move(out));
    return WipedText();
  }
  out.resize(static_cast<std::size_t>(out_len));  // shrinking keeps the buffer
  return WipedText(std::move(out));
}

std::expected<BackupKey, EncryptedFileError> argon2id_raw(std::span<const std::uint8_t> password,
                                                         std::span<const std::uint8_t> salt,
                                                         const BackupKdfParams& params,
                                                         std::span<const std::uint8_t> secret,
                                                         std::span<const std::uint8_t> associated) {
  // Repeated here for callers that come directly and not through derive_backup_key.
  if (!kdf_params_in_range(params)) return failure(Kind::InvalidKdfParams);
  BackupKey key{};
  // libargon2 rather than libsodium: libsodium's Argon2id runs one lane only.
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<uint32_t>(key.size());
  // The C structure wants non-const pointers, but with the default flags the library does not
  // clear its inputs, so the casts never lead to a write.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = associated.empty() ? nullptr : const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<uint32_t>(associated.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost_kib;
  ctx.lanes = params.p_cost;
  // The lane count changes the derived key; the thread count only changes the speed.
  ctx.threads = params.p_cost;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The length was cast to 32 bits above, so a longer password would be cut: 2^32 + 5 bytes would
  // pass as 5. Testing the size first keeps such a context from being hashed.
  if (password.size() > UINT32_MAX || argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    // Refused inputs and memory or threads it cannot get alike.
    sodium_memzero(key.data(), key.size());
    return failure(Kind::InvalidKdfParams);
  }
  return key;
}

// Takes salt and nonce from the caller, so the same inputs give the same file. A nonce must not be
// used twice with one key; encrypt_backup_with_params draws new ones for each call.
std::expected<std::string, EncryptedFileError> seal_backup(std::string_view payload, std::string_view passphrase,
                                                           const BackupKdfParams& params,
                                                           std::span<const std::uint8_t, BACKUP_SALT_LEN> salt,
                                                           std::span<const std::uint8_t, BACKUP_NONCE_LEN> nonce) {
  if (count_scalar_values(passphrase) < MIN_PASSPHRASE_CHARS)
    return failure(Kind::PassphraseTooShort, MIN_PASSPHRASE_CHARS);
  auto key = derive_backup_key(passphrase, salt, params);
  if (!key) return std::unexpected(key.error());
  // Once the key exists, every way out of this function has to wipe it first.
  if (payload.size() >= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    sodium_memzero(key->data(), key->size());
    return failure(Kind::EncryptionFailed);
  }
  // Layout: magic from 0, version at 6, derivation id at 7, memory, passes and lanes at 8, 12 and
  // 16, salt from 20, nonce from 36, then ciphertext and tag. decrypt_backup reads the same
  // offsets, so both must change together, along with the format version.
  std::string file(BACKUP_HEADER_LEN + payload.size() + BACKUP_TAG_LEN, '\0');
  std::memcpy(file.data(), BACKUP_MAGIC.data(), BACKUP_MAGIC.size());
  file[6] = static_cast<char>(BACKUP_FORMAT_VERSION);
  file[7] = static_cast<char>(KDF_ID_ARGON2ID);
  put_u32(file, 8, params.m_cost_kib);
  put_u32(file, 12, params.t_cost);
  put_u32(file, 16, params.p_cost);
  std::memcpy(file.data() + 20, salt.data(), salt.size());
  std::memcpy(file.data() + 36, nonce.data(), nonce.size());
  auto* out = reinterpret_cast<unsigned char*>(file.data());
  unsigned long long sealed_len = 0;
  // The finished header goes in as associated data, so a later change to any of its bytes makes
  // opening fail. All header fields must therefore be written before this call.
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + BACKUP_HEADER_LEN, &sealed_len, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
      out, BACKUP_HEADER_LEN, nullptr, nonce.data(), key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return failure(Kind::EncryptionFailed);
  return file;
}

}  // namespace detail

std::expected<BackupKey, EncryptedFileError> derive_backup_key(std::string_view passphrase,
                                                              std::span<const std::uint8_t, BACKUP_SALT_LEN> salt,
                                                              const BackupKdfParams& params) {
  if (!kdf_params_in_range(params)) return failure(Kind::InvalidKdfParams);
  // The same accented letter can be typed as one code point or as letter plus accent; normalising
  // gives both the same key, for example on another keyboard or system.
  WipedText normal = detail::nfc_wiped(passphrase);
  // Normalising never turns a non-empty text into an empty one, so an empty result here means that
  // the conversion failed. Without this test the key would be derived from an empty passphrase.
  if (normal.view().empty() && !passphrase.empty()) return failure(Kind::InvalidKdfParams);
  return detail::argon2id_raw(bytes_of(normal.view()), salt, params);
}

std::expected<std::string, EncryptedFileError> encrypt_backup_with_params(std::string_view payload,
                                                                          std::string_view passphrase,
                                                                          const BackupKdfParams& params) {
  std::array<std::uint8_t, BACKUP_SALT_LEN> salt{};
  std::array<std::uint8_t, BACKUP_NONCE_LEN> nonce{};
  // A new salt also means a new key, so two backups of the same settings with the same passphrase
  // share neither.
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  return detail::seal_backup(payload, passphrase, params, salt, nonce);
}

std::expected<std::string, EncryptedFileError> encrypt_backup(std::string_view payload, std::string_view passphrase) {
  return encrypt_backup_with_params(payload, passphrase, DEFAULT_KDF_PARAMS);
}

// The order of the checks decides which error is reported and keeps each read within the file.
std::expected<WipedText, EncryptedFileError> decrypt_backup(std::string_view file, std::string_view passphrase) {
  if (!is_encrypted_backup(file)) return failure(Kind::NotEncrypted);
  // A file holding nothing but the magic has no version byte to read.
  if (file.size() == BACKUP_MAGIC.size()) return failure(Kind::Truncated);
  const auto version = static_cast<std::uint8_t>(file[6]);
  // Tested before the minimum length, so a file of another version is reported as such even if it
  // is shorter than this format allows.
  if (version != BACKUP_FORMAT_VERSION) return failure(Kind::UnsupportedVersion, version);
  // Covers all fixed offsets read below and keeps the payload size from going below zero. A file
  // of exactly header plus tag is accepted and holds an empty payload.
  if (file.size() < BACKUP_HEADER_LEN + BACKUP_TAG_LEN) return failure(Kind::Truncated);
  if (static_cast<std::uint8_t>(file[7]) != KDF_ID_ARGON2ID) return failure(Kind::InvalidKdfParams);
  const BackupKdfParams params{get_u32(file, 8), get_u32(file, 12), get_u32(file, 16)};
  if (!kdf_params_in_range(params)) return failure(Kind::InvalidKdfParams);
  // The costs come from the file and are not authenticated yet, so they are limited before any
  // memory or time is spent on them.
  if (!kdf_params_affordable(params)) return failure(Kind::KdfTooCostly);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(file.data());
  auto key = derive_backup_key(passphrase, std::span<const std::uint8_t, BACKUP_SALT_LEN>(raw + 20, BACKUP_SALT_LEN),
                               params);
  if (!key) return std::unexpected(key.error());
  const std::size_t sealed = file.size() - BACKUP_HEADER_LEN;
  std::string payload(sealed - BACKUP_TAG_LEN, '\0');
  // The buffer belongs to a WipedText before anything is decrypted into it, so the clear text is
  // wiped on the failure path too.
  WipedText out(std::move(payload));
  unsigned long long out_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.str().data()), &out_len,
                                                      nullptr, raw + BACKUP_HEADER_LEN, sealed, raw,
                                                      BACKUP_HEADER_LEN, raw + 36, key->data());
  sodium_memzero(key->data(), key->size());
  // A wrong passphrase and a damaged file look the same here, as both only make the tag mismatch.
  if (rc != 0) return failure(Kind::AuthenticationFailed);
  return out;
}

// Looks at the leading bytes only; a true result says nothing about the rest of the file.
bool is_encrypted_backup(std::string_view bytes) {
  return bytes.size() >= BACKUP_MAGIC.size() && bytes.substr(0, BACKUP_MAGIC.size()) == BACKUP_MAGIC;
}

// The switch has no default, so compilers can warn when a new kind is not handled; the return
// after it catches values outside the enumeration.
ErrorCode backup_error_code(EncryptedFileError::Kind kind) {
  switch (kind) {
    case Kind::NotEncrypted: return ErrorCode::backup_not_a_backup;
    case Kind::UnsupportedVersion: return ErrorCode::backup_unsupported_version;
    case Kind::Truncated: return ErrorCode::backup_corrupt;
    case Kind::AuthenticationFailed: return ErrorCode::backup_wrong_passphrase;
    case Kind::PassphraseTooShort: return ErrorCode::backup_passphrase_too_short;
    case Kind::InvalidKdfParams: return ErrorCode::backup_corrupt;
    case Kind::EncryptionFailed: return ErrorCode::backup_encrypt_failed;
    case Kind::KdfTooCostly: return ErrorCode::backup_kdf_too_costly;
  }
  return ErrorCode::backup_corrupt;
}

// Everything is taken by value, so the pool job depends on nothing that its caller owns.
std::expected<std::string, EncryptedFileError> run_backup_encrypt_blocking(WipedText payload,
                                                                           platform::SecretText passphrase,
                                                                           BackupKdfParams params) {
  // Both inputs are wiped over their whole buffers when they go at the end.
  return encrypt_backup_with_params(payload.view(), passphrase.view(), params);
}

// The file is a plain string because it holds only ciphertext; the passphrase and the returned
// text are the parts that get wiped.
std::expected<WipedText, EncryptedFileError> run_backup_decrypt_blocking(std::string file,
                                                                         platform::SecretText passphrase) {
  return decrypt_backup(file, passphrase.view());
}

}  // namespace bjw
