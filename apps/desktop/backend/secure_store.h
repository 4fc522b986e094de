#pragma once
// Encrypted data files: the "BJWDAT" container (XChaCha20-Poly1305, the label
// as associated data), the 32-byte data key kept in the credential store, and
// one record value stored as an encrypted file.
//
// Container: "BJWDAT" | 0x01 | 24-byte nonce | ciphertext | 16-byte tag; the
// associated data is "BJWDAT" 0x01 followed by the label bytes.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "encrypted_file_error.h"
#include "platform/credential_store.h"
#include "records/error.h"
#include "records/json.h"

namespace bjw {

inline constexpr std::string_view kCredentialService = "BrenviaJunkwarden";
inline constexpr std::string_view kDataKeyUser = "nbox-lgp-n3";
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
  ~DataKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
  const std::uint8_t* data() const { return bytes_.data(); }
  bool operator==(const DataKey& o) const { return sodium_memcmp(data(), o.data(), 32) == 0; }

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
  void wipe() { sodium_memzero(text_.data(), text_.capacity()); text_.clear(); }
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

// The data key, fetched once from the credential store (service
// `BrenviaJunkwarden`, user "nbox-lgp-n3", 64 hex characters) and cached for
// the life of this object. A blocking lock is held across the whole fetch, so
// concurrent first callers create at most one key. Only "no such entry"
// creates a new key; a damaged, short or unreadable secret is an error and the
// stored secret is left as it is. Failures leave the cache empty.
// Lock order: the accounts-file lock and file save locks before this lock.
class DataKeySource {
 public:
  explicit DataKeySource(platform::CredentialStore& store) : store_(store) {}
  Result<DataKey> data_key();

 private:
  platform::CredentialStore& store_;
  std::mutex mutex_;
  std::optional<DataKey> cached_;  // guarded by mutex_; never replaced once set
};

struct SecureStoreError {
  // ReadFailed: the file could not be queried or read (an I/O error, perhaps
  // passing); Unreadable: it was read but failed the container's format or
  // authentication check, or its JSON. Only the latter is set aside at start.
  enum class Kind : std::uint8_t { KeyUnavailable, Unreadable, ReadFailed };
  Kind kind = Kind::Unreadable;
  Error cause;
  // "Datenschluessel nicht verfuegbar: …" or "Datei nicht lesbar: …".
  Error to_error() const;
};

// The temporary file of a save: the extension replaced by "tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The one save lock of a file (by its path), for the life of the process.
// Saves of one file hold it from taking the copy to the rename, so the last
// writer always writes the newest state and no two saves share a temporary file.
std::mutex& save_lock_for(const std::filesystem::path& target);

// Seals the JSON text and replaces `target` atomically (temp, fsync, rename,
// fsync of the folder). `make_json` is called with the file's save lock held;
// its text is wiped after sealing. Errors: the serialiser's error framed as
// "Daten konnten nicht serialisiert werden", the data key's error unchanged,
// the container's text, "Datei {tmp} konnte nicht geschrieben werden: …" or
// "Datei {target} konnte nicht ersetzt werden: …".
Result<void> save_encrypted_text(DataKeySource& keys, const std::filesystem::path& target,
                                 std::string_view label,
                                 const std::function<Result<WipedText>()>& make_json);
// The same for a caller that already holds the file's save lock.
Result<void> save_encrypted_text_locked(DataKeySource& keys, const std::filesystem::path& target,
                                        std::string_view label,
                                        const std::function<Result<WipedText>()>& make_json);

// Nothing when the file is absent (the key is not asked for). A file that
// cannot be queried (other than absent) or read is ReadFailed, never absent.
std::expected<std::optional<WipedText>, SecureStoreError> load_encrypted_text(
    DataKeySource& keys, const std::filesystem::path& path, std::string_view label);

// The cause text of a JSON decoding failure on loading.
inline Error invalid_json_cause(const Error& reader_error) {
  return Error("Inhalt ist kein gueltiges JSON").with_cause(reader_error.message);
}

// Moves an unreadable file to "{name}.unreadable-{secs}" in its folder (with
// "-1", "-2", … appended when that name is taken: an earlier set-aside file is
// never replaced). Nothing when the clock is before 1970 or the move fails.
// `now_secs` gives the seconds since 1970, or nothing before 1970.
std::optional<std::filesystem::path> set_aside_unreadable_file(
    const std::filesystem::path& path, const std::function<std::optional<std::int64_t>()>& now_secs);

// Current seconds since 1970 by the system clock; nothing before 1970.
std::optional<std::int64_t> system_unix_secs();

// Overwrites an old plain file with zeros, then deletes it; a failed deletion
// is logged (target `secure_store`) at warning level.
void remove_old_plain_file(const std::filesystem::path& path);

}  // namespace bjw

// ---- typed forms over the record layer ----

namespace bjw {

// Saves `value` as compact JSON (the record layer's writer).
template <class T>
Result<void> save_encrypted_json(DataKeySource& keys, const std::filesystem::path& target, std::string_view label,
                                 const T& value) {
  return save_encrypted_text(keys, target, label, [&] { return Result<WipedText>(WipedText(to_json(value))); });
}

// The decoded value, nothing for an absent file, or the error; JSON that is
// not of type T is Unreadable with "Inhalt ist kein gueltiges JSON: …".
template <class T>
std::expected<std::optional<T>, SecureStoreError> load_encrypted_json(DataKeySource& keys,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view label) {
  auto text = load_encrypted_text(keys, path, label);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<T>{};
  auto value = from_json<T>((*text)->view());
  if (!value) return std::unexpected(SecureStoreError{SecureStoreError::Kind::Unreadable, invalid_json_cause(value.error())});
  return std::optional<T>(std::move(*value));
}

}  // namespace bjw
