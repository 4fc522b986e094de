/*
 * Seals texts into authenticated containers, opens them again, and keeps both the files on disk
 * and the single key they share. A save takes the file's lock, serialises, gets the key, seals in
 * memory and only then swaps the file on disk, so a failure in an earlier step leaves the old file
 * untouched. A load runs the other way and sorts its failures into key, read and content errors,
 * so that callers can tell a damaged file from a passing fault. Key bytes and plaintext are held
 * in buffers that are wiped after use.
 */
#include "secure_store.h"

#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "module_log.h"
#include "platform/file_ops.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::string_view kMagic = "BJWDAT";
constexpr char kVersion = 0x01;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Ties the library's sizes to the header's constants: 6 magic + 1 version + 24 nonce = 31 bytes of
// header, and 31 + 16 tag = 47 bytes of overhead. The fixed offsets 6 and 7 below rest on this
// layout.
static_assert(kNonce == 24 && kTag == 16);

std::unexpected<EncryptedFileError> container_error(EncryptedFileError::Kind kind,
                                                    std::uint32_t value = 0) {
  return std::unexpected(EncryptedFileError{kind, value});
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// sodium_init returns 0 the first time and 1 when already initialised, so only a negative value is
// a failure. The static local runs it once, even with concurrent first callers.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random generator: nothing can be sealed safely
}

// Hex decoding with a description of the fault that never shows the text.
std::expected<std::string, std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected("ungerade Anzahl Hexadezimalzeichen");
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) {
      // The digits decoded so far are key material, so they are wiped before the error returns;
      // the message gives only the position.
      sodium_memzero(out.data(), out.size());
      return std::unexpected("ungueltiges Zeichen an Stelle " + std::to_string(i));
    }
    // An even position sets the high half of the byte, the odd one after it adds the low half:
    // "a7" stores 0xA0 first, then 0xA0 | 7 = 0xA7.
    out[i / 2] = static_cast<char>((i % 2 == 0) ? v << 4 : (out[i / 2] | v));
  }
  return out;
}

}  // namespace

DataKey new_data_key() {
  ensure_sodium();
  std::array<std::uint8_t, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  DataKey key(raw);
  sodium_memzero(raw.data(), raw.size());
  return key;
}

// The label is authenticated but not stored in the container. A file sealed under one label
// therefore fails the tag check when opened under another, even with the right key.
std::string data_file_aad(std::string_view label) {
  std::string aad(kMagic);
  aad += kVersion;
  aad += label;
  return aad;
}

namespace detail {
// The nonce must be 24 bytes long: the cipher reads that many from its pointer and does not look
// at the view's length. The result is ciphertext followed by tag, without the container header.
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
  // One buffer holds the whole container, and the cipher writes ciphertext and tag straight behind
  // the header. A 5-byte plaintext gives 52 bytes: 31 of header, 5 of ciphertext, 16 of tag.
  std::string out(kContainerOverhead + plaintext.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  out.replace(0, kMagic.size(), kMagic);
  out[6] = kVersion;
  // Each container gets a fresh random nonce because all files share one key; repeating a nonce
  // under the same key would break the cipher's secrecy. At 24 bytes, a random repeat is
  // negligible.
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
  // Exactly 47 bytes is valid and holds an empty plaintext. Passing this check also makes reading
  // byte 6 and the subtraction below valid.
  if (container.size() < kContainerOverhead) return container_error(Kind::Truncated);
  // Converted to unsigned so that a high byte is reported as it stands, 0xFF as 255 and not as a
  // negative number.
  auto version = static_cast<std::uint8_t>(container[6]);
  if (version != kVersion) return container_error(Kind::UnsupportedVersion, version);
  std::size_t cipher_len = container.size() - kContainerOverhead;
  if (cipher_len >= kMaxPlaintext) return container_error(Kind::AuthenticationFailed);
  ensure_sodium();
  std::string aad = data_file_aad(label);
  // Sized in advance so that the cipher decrypts directly into the buffer that will be wiped,
  // leaving no second copy of the plaintext.
  WipedText plain(std::string(cipher_len, '\0'));
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.str().data()), &len, nullptr,
          bytes(container) + kContainerHeader, container.size() - kContainerHeader, bytes(aad),
          aad.size(), bytes(container) + 7, key.data()) != 0)
    return container_error(Kind::AuthenticationFailed);
  return plain;
}

Result<DataKey> DataKeySource::data_key() {
  std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  auto entry = store_.open(kCredentialService, kDataKeyUser);
  if (!entry)
    return std::unexpected(
        Error("Zugriff auf den OS-Credential-Store fehlgeschlagen").with_cause(entry.error().message));
  auto secret = (*entry)->read();
  if (secret) {
    auto decoded = decode_hex(trim(secret->view()));
    if (!decoded)
      return std::unexpected(
          Error("Datenschluessel im Credential-Store ist beschaedigt").with_cause(decoded.error()));
    WipedText raw(std::move(*decoded));
    if (raw.view().size() != 32) return fail("Datenschluessel im Credential-Store hat eine ungueltige Laenge");
    std::array<std::uint8_t, 32> material{};
    std::memcpy(material.data(), raw.view().data(), 32);
    cached_.emplace(material);
    sodium_memzero(material.data(), material.size());
    return *cached_;
  }
  // Any failure other than a missing entry must stop here. Going on would overwrite a key that may
  // still exist, and every file sealed with it would become unreadable.
  if (!secret.error().not_found)
    return std::unexpected(
        Error("Datenschluessel konnte nicht gelesen werden").with_cause(secret.error().error.message));
  DataKey fresh = new_data_key();
  // sodium_bin2hex also writes a terminating zero, so 32 bytes need 65 characters; the resize then
  // drops the zero.
  WipedText hex(std::string(64 + 1, '\0'));
  sodium_bin2hex(hex.str().data(), hex.str().size(), fresh.data(), 32);
  hex.str().resize(64);
  // Stored before it is cached or returned: a key that lived only in memory would seal files that
  // no later run could open.
  if (auto w = (*entry)->write(hex.view()); !w)
    return std::unexpected(Error("Datenschluessel konnte nicht im Credential-Store gespeichert werden")
                               .with_cause(w.error().message));
  cached_ = fresh;
  return fresh;
}

// ReadFailed shares the text of Unreadable; only `kind` tells the two apart.
Error SecureStoreError::to_error() const {
  return Error(kind == Kind::KeyUnavailable ? "Datenschluessel nicht verfuegbar"
                                            : "Datei nicht lesbar")
      .with_cause(cause.message);
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  auto temp = target;
  temp.replace_extension("tmp");
  return temp;
}

// Entries are never removed and each mutex has its own allocation, so the returned reference stays
// valid after the registry lock is released. Paths are normalised as text only: "a/./b" and "a/b"
// share a lock, while a symbolic link and its target do not.
std::mutex& save_lock_for(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;  // guarded by registry_mutex
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[target.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Result<void> save_encrypted_text_locked(DataKeySource& keys, const std::filesystem::path& target,
                                        std::string_view label,
                                        const std::function<Result<WipedText>()>& make_json) {
  auto json = make_json();
  if (!json)
    return std::unexpected(Error("Daten konnten nicht serialisiert werden").with_cause(json.error().message));
  auto key = keys.data_key();
  if (!key) return std::unexpected(key.error());
  auto container = encrypt_data_file(*key, label, json->view());
  if (!container) return std::unexpected(container.error().to_error());
  auto temp = temp_path_for(target);
  if (auto r = platform::replace_file_atomically(target, temp, *container); !r) {
    const auto& e = r.error();
    return std::unexpected(
        Error("Datei " + (e.at_rename ? target : e.temp).string() +
              (e.at_rename ? " konnte nicht ersetzt werden" : " konnte nicht geschrieben werden"))
            .with_cause(e.error.message));
  }
  return {};
}

Result<void> save_encrypted_text(DataKeySource& keys, const std::filesystem::path& target,
                                 std::string_view label,
                                 const std::function<Result<WipedText>()>& make_json) {
  // This mutex is not recursive, so a caller already holding it must use the _locked form.
  std::lock_guard lock(save_lock_for(target));
  return save_encrypted_text_locked(keys, target, label, make_json);
}

std::expected<std::optional<WipedText>, SecureStoreError> load_encrypted_text(
    DataKeySource& keys, const std::filesystem::path& path, std::string_view label) {
  using Kind = SecureStoreError::Kind;
  auto unreadable = [](Error cause) { return std::unexpected(SecureStoreError{Kind::Unreadable, std::move(cause)}); };
  auto read_failed = [](Error cause) { return std::unexpected(SecureStoreError{Kind::ReadFailed, std::move(cause)}); };
  auto presence = platform::query_presence(path);
  if (!presence)
    return read_failed(Error("Datei " + path.string() + " konnte nicht abgefragt werden")
                           .with_cause(presence.error().message));
  if (*presence == platform::Presence::Absent) return std::optional<WipedText>{};
  auto content = platform::read_whole_file(path);
  if (!content)
    return read_failed(Error("Datei " + path.string() + " konnte nicht gelesen werden")
                           .with_cause(content.error().message));
  // Fetched only after the file has been read, so an absent or unreadable path never causes a key
  // to be created.
  auto key = keys.data_key();
  if (!key) return std::unexpected(SecureStoreError{Kind::KeyUnavailable, key.error()});
  auto plain = decrypt_data_file(*key, label, *content);
  if (!plain) return unreadable(plain.error().to_error());
  return std::optional<WipedText>(std::move(*plain));
}

std::optional<std::int64_t> system_unix_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the conversion, which truncates toward zero: half a second before 1970 would
  // otherwise come out as 0.
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::optional<std::filesystem::path> set_aside_unreadable_file(
    const std::filesystem::path& path,
    const std::function<std::optional<std::int64_t>()>& now_secs) {
  auto secs = now_secs();
  if (!secs) return std::nullopt;
  auto name = path.filename();
  if (name.empty()) return std::nullopt;
  // The suffix follows the full name, extension included: "a.dat" at second 1700000000 becomes
  // "a.dat.unreadable-1700000000".
  auto base = path.parent_path() / (name.string() + ".unreadable-" + std::to_string(*secs));
  auto moved = platform::move_to_free_name(path, base);
  if (!moved) return std::nullopt;
  return *moved;
}

void remove_old_plain_file(const std::filesystem::path& path) {
  if (auto r = platform::zero_and_remove(path); !r)
    module_logger("secure_store")
        ->warn("Alte Klartext-Datei {} konnte nicht geloescht werden: {}", path.string(), r.error().message);
}

}  // namespace bjw
