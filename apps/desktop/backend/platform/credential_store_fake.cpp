/*
 * An in-memory credential store whose operations can be made to fail on demand. The store owns the
 * secrets, the planned failures and the call counters; an entry holds only a reference to it and a
 * key, so the store must outlive its entries. Opening, reading, writing and removing first ask for
 * a planned failure and touch the secrets only when there is none.
 */
#include "platform/credential_store_fake.h"

namespace bjw::platform {

class FakeCredentialEntry final : public CredentialEntry {
 public:
  FakeCredentialEntry(FakeCredentialStore& store, FakeCredentialStore::Key key)
      : store_(store), key_(std::move(key)) {}

  CredentialRead read() override {
    using Op = FakeCredentialStore::Op;
    // Reported with not_found false, so a planned failure looks like a store that could not be
    // asked, not like a missing entry. The check locks the mutex itself and has released it before
    // the lock below.
    if (auto e = store_.injected(Op::Read)) return std::unexpected(CredentialReadError{false, *e});
    std::lock_guard lock(store_.mutex_);
    auto it = store_.entries_.find(key_);
    if (it == store_.entries_.end())
      return std::unexpected(CredentialReadError{true, Error(ErrorCode::credential_not_found)});
    return SecretText(it->second);
  }

  Result<void> write(std::string_view secret) override {
    if (auto e = store_.injected(FakeCredentialStore::Op::Write)) return std::unexpected(*e);
    std::lock_guard lock(store_.mutex_);
    // Stored under the key in the shared map, so other entries opened for the same service and
    // user see the new secret.
    store_.entries_[key_] = std::string(secret);
    return {};
  }

  Result<void> remove() override {
    if (auto e = store_.injected(FakeCredentialStore::Op::Remove)) return std::unexpected(*e);
    std::lock_guard lock(store_.mutex_);
    if (store_.entries_.erase(key_) == 0) return fail(ErrorCode::credential_not_found);
    return {};
  }

 private:
  FakeCredentialStore& store_;
  FakeCredentialStore::Key key_;
};

Result<std::unique_ptr<CredentialEntry>> FakeCredentialStore::open(std::string_view service,
                                                                   std::string_view user) {
  if (auto e = injected(Op::Open)) return std::unexpected(*e);
  // Opening adds nothing to the map; a read before the first write still answers "not found".
  return std::make_unique<FakeCredentialEntry>(*this, Key{std::string(service), std::string(user)});
}

std::optional<Error> FakeCredentialStore::injected(Op op) {
  // Counted before the failure is looked up, so calls that fail on purpose count too.
  counts_[static_cast<int>(op)]++;
  std::lock_guard lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  // The planned failure is not used up: it hits every later call of this operation until heal()
  // clears it.
  return Error(it->second);
}

void FakeCredentialStore::fail(Op op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(text);
}

void FakeCredentialStore::heal() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Like get(), goes straight to the map: it is not counted and planned failures do not affect it,
// so a test can set up and inspect secrets while operations fail.
void FakeCredentialStore::put(const std::string& service, const std::string& user,
                              std::string secret) {
  std::lock_guard lock(mutex_);
  entries_[{service, user}] = std::move(secret);
}

std::optional<std::string> FakeCredentialStore::get(const std::string& service,
                                                    const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace bjw::platform
