#pragma once
// The failures of the encrypted data files and of the passphrase-encrypted
// backup file, each with its error code and the German text that it shows.
#include <cstdint>
#include <string>

#include "records/error.h"

namespace bjw {

struct EncryptedFileError {
  enum class Kind : std::uint8_t {
    NotEncrypted,
    UnsupportedVersion,  // carries `value`: the version byte found
    Truncated,
    AuthenticationFailed,
    PassphraseTooShort,  // carries `value`: the minimum length
    InvalidKdfParams,
    EncryptionFailed,
    KdfTooCostly,  // a backup asking for more key-derivation work than this program opens
  };
  Kind kind = Kind::NotEncrypted;
  std::uint32_t value = 0;

  // The general error value: the kind's code (encrypted_…), no further cause.
  Error to_error() const;
  // Its German text.
  OwnWords text() const;
  bool operator==(const EncryptedFileError&) const = default;
};

}  // namespace bjw
