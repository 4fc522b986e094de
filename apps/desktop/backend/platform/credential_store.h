#pragma once
// The operating system's credential store behind a small interface of our own.
// An entry is named by a service and a user and holds one secret text.
//
// Reading tells three outcomes apart: the secret, "no such entry" and any other
// failure. "No service", "locked" or "unreachable" is always another failure,
// never "no such entry": a caller that creates a new secret on "no such entry"
// must not do so because the store could not be asked.
//
// Implementations are safe to call from any thread; calls may block.
#include <memory>
#include <string>
#include <string_view>

#include "platform/secret_text.h"
#include "records/error.h"

namespace bjw::platform {

struct CredentialReadError {
  bool not_found = false;  // true only when the store answered that no entry exists
  Error error;             // the store's own description (never holds the secret)
};

using CredentialRead = std::expected<SecretText, CredentialReadError>;

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialRead read() = 0;
  // Creates the entry or overwrites its secret.
  virtual Result<void> write(std::string_view secret) = 0;
  // Deleting an absent entry is an error of its own ("not found" in the text).
  virtual Result<void> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opening may fail (store unreachable); the entry need not exist.
  virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                        std::string_view user) = 0;
};

// The platform's store: the Secret Service through libsecret. Never falls back
// to a plain file.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace bjw::platform
