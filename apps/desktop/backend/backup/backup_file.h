#pragma once
// The passphrase-encrypted backup file: its byte layout, sealing and opening,
// the key derivation, the magic test, and the page codes of its failures.
//
// Layout (integers little-endian): "BJWBAK" | version 1 | kdf id 1 (Argon2id
// v0x13) | m_cost_kib u32 | t_cost u32 | p_cost u32 | salt 16 | nonce 24 |
// ciphertext n | tag 16. The 60 header bytes are the associated data of
// XChaCha20-Poly1305, so every one of them is authenticated.
//
// Every routine works on bytes in memory, keeps no state and may run on any
// thread; nothing here logs. Derived keys, the normalised passphrase and the
// cipher's state are overwritten with zeros on every path. A derivation at the
// default cost holds 128 MiB for about a second: callers run the two task
// bodies below on a BlockingPool, never on a thread that answers the page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_text.h"
#include "storage/data_file.h"
#include "storage/encrypted_file_error.h"

namespace bjw {

// The bytes of a text, for the key derivation and the settings parser.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline constexpr std::string_view BACKUP_MAGIC = "BJWBAK";
inline constexpr std::uint8_t BACKUP_FORMAT_VERSION = 1;
inline constexpr std::uint8_t KDF_ID_ARGON2ID = 1;
inline constexpr std::size_t MIN_PASSPHRASE_CHARS = 4;
inline constexpr std::size_t BACKUP_HEADER_LEN = 60;
inline constexpr std::size_t BACKUP_TAG_LEN = 16;
inline constexpr std::size_t BACKUP_SALT_LEN = 16;
inline constexpr std::size_t BACKUP_NONCE_LEN = 24;
inline constexpr std::size_t BACKUP_KEY_LEN = 32;

struct BackupKdfParams {
  std::uint32_t m_cost_kib = 131072;
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;
  bool operator==(const BackupKdfParams&) const = default;
};

// 128 MiB, 3 passes, 1 lane.
inline constexpr BackupKdfParams DEFAULT_KDF_PARAMS{};
// Accepted on writing and on reading: 1..16 lanes, 1..12 passes, 8 KiB per lane up to 512 MiB.
inline constexpr std::uint32_t kMaxKdfLanes = 16;
inline constexpr std::uint32_t kMaxKdfPasses = 12;
inline constexpr std::uint32_t kMaxKdfMemoryKib = 524288;
bool kdf_params_in_range(const BackupKdfParams& params);
// Opening refuses, before any derivation, a file that asks for more than
// twice the memory or twice the work (memory x passes) of the defaults: any
// file could otherwise hold a core for half a minute per passphrase tried.
inline constexpr std::uint32_t kMaxOpenKdfMemoryKib = 2 * DEFAULT_KDF_PARAMS.m_cost_kib;
inline constexpr std::uint64_t kMaxOpenKdfWork =
    2 * std::uint64_t{DEFAULT_KDF_PARAMS.m_cost_kib} * DEFAULT_KDF_PARAMS.t_cost;
bool kdf_params_affordable(const BackupKdfParams& params);

using BackupKey = std::array<std::uint8_t, BACKUP_KEY_LEN>;

// Unicode scalar values of UTF-8 text: the bytes that are not continuation bytes.
std::size_t count_scalar_values(std::string_view text);

// Kind 5 for parameters out of range (checked before any work), for Argon2id
// refusing its inputs and for memory it cannot get. The passphrase is
// normalised to NFC first.
std::expected<BackupKey, EncryptedFileError> derive_backup_key(std::string_view passphrase,
                                                              std::span<const std::uint8_t, BACKUP_SALT_LEN> salt,
                                                              const BackupKdfParams& params);

// Kinds 4 (fewer than 4 scalar values, counted before normalisation), 5 and 6.
// A fresh random salt and nonce for every file.
std::expected<std::string, EncryptedFileError> encrypt_backup_with_params(std::string_view payload,
                                                                          std::string_view passphrase,
                                                                          const BackupKdfParams& params);
std::expected<std::string, EncryptedFileError> encrypt_backup(std::string_view payload, std::string_view passphrase);

// Checks in this order: magic (0), exactly the magic (2), version (1), at most
// 75 bytes (2), kdf id (5), cost ranges (5), costs affordable (7), derivation
// (5), tag (3). Any passphrase is tried. The payload holds secrets: its owner wipes it.
std::expected<WipedText, EncryptedFileError> decrypt_backup(std::string_view file, std::string_view passphrase);

// At least 6 bytes, the first 6 the magic.
bool is_encrypted_backup(std::string_view bytes);

// The error code of a kind (kinds 2 and 5 share backup_corrupt; kind 7 is
// backup_kdf_too_costly).
ErrorCode backup_error_code(EncryptedFileError::Kind kind);

// The two task bodies for the blocking pool: each owns its inputs and wipes
// the payload and its passphrase copy (whole buffers) before it returns.
std::expected<std::string, EncryptedFileError> run_backup_encrypt_blocking(WipedText payload,
                                                                           platform::SecretText passphrase,
                                                                           BackupKdfParams params = DEFAULT_KDF_PARAMS);
std::expected<WipedText, EncryptedFileError> run_backup_decrypt_blocking(std::string file,
                                                                         platform::SecretText passphrase);

namespace detail {
// Sealing under a given salt and nonce, for the golden file.
std::expected<std::string, EncryptedFileError> seal_backup(std::string_view payload, std::string_view passphrase,
                                                           const BackupKdfParams& params,
                                                           std::span<const std::uint8_t, BACKUP_SALT_LEN> salt,
                                                           std::span<const std::uint8_t, BACKUP_NONCE_LEN> nonce);
// Argon2id v0x13 on raw bytes with optional secret and associated data (the
// published test vectors use both); `derive_backup_key` passes neither.
std::expected<BackupKey, EncryptedFileError> argon2id_raw(std::span<const std::uint8_t> password,
                                                         std::span<const std::uint8_t> salt,
                                                         const BackupKdfParams& params,
                                                         std::span<const std::uint8_t> secret = {},
                                                         std::span<const std::uint8_t> associated = {});
// The NFC form of UTF-8 text (invalid sequences as U+FFFD) in a buffer that
// is wiped when it goes, every intermediate buffer wiped too.
WipedText nfc_wiped(std::string_view text);
}  // namespace detail

}  // namespace bjw
