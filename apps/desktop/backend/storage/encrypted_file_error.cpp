#include "storage/encrypted_file_error.h"

namespace bjw {

Error EncryptedFileError::to_error() const {
  switch (kind) {
    case Kind::NotEncrypted: return Error(ErrorCode::encrypted_not_encrypted);
    case Kind::UnsupportedVersion: return Error(ErrorCode::encrypted_unsupported_version, {std::to_string(value)});
    case Kind::Truncated: return Error(ErrorCode::encrypted_truncated);
    case Kind::AuthenticationFailed: return Error(ErrorCode::encrypted_authentication_failed);
    case Kind::PassphraseTooShort: return Error(ErrorCode::encrypted_passphrase_too_short, {std::to_string(value)});
    case Kind::InvalidKdfParams: return Error(ErrorCode::encrypted_invalid_kdf_params);
    case Kind::EncryptionFailed: return Error(ErrorCode::encrypted_encryption_failed);
    case Kind::KdfTooCostly: return Error(ErrorCode::encrypted_kdf_too_costly);
  }
  return Error(ErrorCode::encrypted_encryption_failed);
}

OwnWords EncryptedFileError::text() const { return {to_error().message}; }

}  // namespace bjw
