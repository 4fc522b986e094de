#pragma once
// The data key of the encrypted files, kept in the credential store.
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/credential_store.h"
#include "records/error.h"
#include "storage/data_file.h"

namespace bjw {

inline constexpr std::string_view kCredentialService = "BrenviaJunkwarden";
inline constexpr std::string_view kDataKeyUser = "nbox-lgp-n3";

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

}  // namespace bjw
