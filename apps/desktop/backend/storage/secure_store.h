#pragma once
// One record value stored as an encrypted data file (storage/data_file.h)
// under the data key (storage/data_key_source.h), replaced atomically
// (storage/file_replace.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "records/error.h"
#include "records/json.h"
#include "storage/data_file.h"
#include "storage/data_key_source.h"
#include "storage/file_replace.h"

namespace bjw {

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

// Seals the JSON text and replaces `target` with `replace_file`. `make_json`
// is called with the file's save lock held; its text is wiped after sealing. Errors: the serialiser's error framed as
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
  return Error(ErrorCode::invalid_json).with_cause(reader_error);
}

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
