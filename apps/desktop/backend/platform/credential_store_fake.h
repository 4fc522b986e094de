#pragma once
// An in-memory credential store for tests, with failures that a test injects
// per operation. Thread-safe; counts the calls so tests can see whether the
// store was asked at all.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace bjw::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Op { Open, Read, Write, Remove };

  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                std::string_view user) override;

  // Makes every later call of `op` fail with `text` (for Read: not "not found").
  void fail(Op op, std::string text);
  void heal();

  void put(const std::string& service, const std::string& user, std::string secret);
  std::optional<std::string> get(const std::string& service, const std::string& user) const;
  int calls(Op op) const { return counts_[static_cast<int>(op)].load(); }

 private:
  friend class FakeCredentialEntry;
  using Key = std::pair<std::string, std::string>;
  std::optional<Error> injected(Op op);

  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;             // guarded by mutex_
  std::map<Op, std::string> failures_;             // guarded by mutex_
  std::atomic<int> counts_[4] = {0, 0, 0, 0};
};

}  // namespace bjw::platform
