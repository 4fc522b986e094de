/*
 * Turns a text into an encrypted file and back. Saving goes from make_json through the data key
 * and the sealing to replace_file, and a failure at one step ends the save before the next.
 * Loading runs the other way and sorts its failures into kinds, by which the caller decides
 * whether to keep the file or set it aside.
 */
#include "storage/secure_store.h"

#include "platform/file_ops.h"

namespace bjw {

// ReadFailed and Unreadable share one code here, so code that must tell them apart has to look at
// `kind` first.
Error SecureStoreError::to_error() const {
  return Error(kind == Kind::KeyUnavailable ? ErrorCode::data_key_unavailable : ErrorCode::file_unreadable).with_cause(cause);
}

Result<void> save_encrypted_text_locked(DataKeySource& keys, const std::filesystem::path& target,
                                        std::string_view label,
                                        const std::function<Result<WipedText>()>& make_json) {
  // Runs first, so a value that cannot be serialised neither asks for the key nor touches the
  // target.
  auto json = make_json();
  if (!json)
    return std::unexpected(Error(ErrorCode::data_not_serialized).with_cause(json.error()));
  auto key = keys.data_key();
  if (!key) return std::unexpected(key.error());
  auto container = encrypt_data_file(*key, label, json->view());
  if (!container) return std::unexpected(container.error().to_error());
  return replace_file(target, *container);
}

Result<void> save_encrypted_text(DataKeySource& keys, const std::filesystem::path& target,
                                 std::string_view label,
                                 const std::function<Result<WipedText>()>& make_json) {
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
    return read_failed(Error(ErrorCode::file_not_queried, {path.string()}).with_cause(presence.error()));
  if (*presence == platform::Presence::Absent) return std::optional<WipedText>{};
  auto content = platform::read_whole_file(path);
  if (!content)
    return read_failed(Error(ErrorCode::file_not_read, {path.string()}).with_cause(content.error()));
  // Asked for only after the read, so an I/O error is reported as ReadFailed even when the key is
  // unavailable as well.
  auto key = keys.data_key();
  if (!key) return std::unexpected(SecureStoreError{Kind::KeyUnavailable, key.error()});
  auto plain = decrypt_data_file(*key, label, *content);
  if (!plain) return unreadable(plain.error().to_error());
  return std::optional<WipedText>(std::move(*plain));
}

}  // namespace bjw
