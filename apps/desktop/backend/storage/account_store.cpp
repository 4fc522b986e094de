#include "storage/account_store.h"

#include <algorithm>

#include "storage/secure_store.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

// One read-modify-write of the account file; `change` may refuse with an
// error. `after` runs once the file is written, still under the lock.
template <class Change, class After = void (*)()>
Result<void> modify_accounts(StorageContext& ctx, Change&& change, After&& after = [] {}) {
  auto dir = ensure_config_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(accounts_file_lock());
  const auto path = *dir / kAccountsFile;
  auto loaded = load_encrypted_json<AccountsFile>(ctx.keys(), path, kAccountsLabel);
  if (!loaded) return std::unexpected(loaded.error().to_error());
  AccountsFile file = loaded->value_or(AccountsFile{});
  if (Result<void> changed = change(file.accounts); !changed) return changed;
  if (auto saved = save_encrypted_json(ctx.keys(), path, kAccountsLabel, file); !saved) return saved;
  after();
  return {};
}

auto find_id(std::vector<PrivateAccount>& list, const Uuid& id) {
  return std::find_if(list.begin(), list.end(), [&](const PrivateAccount& a) { return a.id == id; });
}

}  // namespace

std::mutex& accounts_file_lock() {
  static std::mutex lock;
  return lock;
}

std::string legacy_password_user(const Uuid& id) { return "account:" + id.to_string(); }

PrivateAccount private_account_from(const MailAccount& account, std::string password) {
  const auto& c = account.server.config;
  return PrivateAccount{account.id,
                        account.label,
                        account.server.protocol,
                        c.host,
                        c.port,
                        c.username,
                        std::move(password),
                        account.enabled,
                        account.last_seen_uid,
                        {account.pop3_seen_uidls.begin(), account.pop3_seen_uidls.end()},
                        account.uid_validity};
}

MailAccount mail_account_from(const PrivateAccount& stored) {
  return MailAccount{stored.id,
                     stored.label,
                     account_from_input(stored.protocol, stored.host, stored.port, stored.username, stored.password),
                     stored.enabled,
                     stored.last_seen_uid,
                     {stored.pop3_seen_uidls.begin(), stored.pop3_seen_uidls.end()},
                     stored.uid_validity};
}

Result<void> store_account(StorageContext& ctx, const MailAccount& account, const std::string& password) {
  return modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    std::erase_if(list, [&](const PrivateAccount& a) { return a.id == account.id; });
    list.push_back(private_account_from(account, password));
    return {};
  });
}

Result<void> store_accounts(StorageContext& ctx,
                            const std::vector<std::pair<MailAccount, std::string_view>>& accounts) {
  return modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    for (const auto& [account, password] : accounts) {
      std::erase_if(list, [&](const PrivateAccount& a) { return a.id == account.id; });
      list.push_back(private_account_from(account, std::string(password)));
    }
    return {};
  });
}

Result<void> remove_stored_account(StorageContext& ctx, const Uuid& id) {
  auto r = modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    std::erase_if(list, [&](const PrivateAccount& a) { return a.id == id; });
    return {};
  });
  if (!r) return r;
  if (auto entry = ctx.credentials().open(kCredentialService, legacy_password_user(id))) (void)(*entry)->remove();
  return {};
}

Result<void> update_stored_account(StorageContext& ctx, const MailAccount& account,
                                   const std::optional<std::string>& password) {
  return modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    auto it = find_id(list, account.id);
    if (it == list.end()) return fail(ErrorCode::account_gone);
    PrivateAccount updated = private_account_from(account, password ? *password : it->password);
    updated.enabled = it->enabled;
    *it = std::move(updated);
    return {};
  });
}

Result<void> set_stored_account_enabled(StorageContext& ctx, const Uuid& id, bool enabled) {
  return modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    if (auto it = find_id(list, id); it != list.end()) it->enabled = enabled;
    return {};
  });
}

Result<bool> change_account(StorageContext& ctx, AppState& state, const Uuid& id,
                            const std::function<bool(MailAccount&)>& change,
                            const std::optional<std::string>& new_password) {
  bool changed = false;
  std::optional<MailAccount> copy;
  // The file lock is held from the read of memory to memory's update, so
  // every change of an account's server and scan state lands in memory and
  // file in the same order, and none is written over by one it read before.
  auto written = modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    copy = state.accounts.read([&](const std::vector<MailAccount>& accounts) -> std::optional<MailAccount> {
      auto it = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == id; });
      if (it == accounts.end()) return std::nullopt;
      return *it;
    });
    if (!copy) return fail(ErrorCode::account_gone);
    auto stored = find_id(list, id);
    // A file that names another server or label than memory holds a newer
    // account (a restore's, not yet in memory): memory's is not written over it.
    if (stored != list.end() &&
        (stored->protocol != copy->server.protocol || stored->host != copy->server.config.host ||
         stored->port != copy->server.config.port || stored->username != copy->server.config.username ||
         stored->label != copy->label))
      return fail(ErrorCode::account_gone);
    if (!change(*copy)) return fail(ErrorCode::account_gone);
    changed = true;
    // An account that memory holds and the file does not (one not stored yet) changes in memory alone.
    if (stored == list.end()) return {};
    PrivateAccount updated = private_account_from(*copy, new_password.value_or(stored->password));
    updated.enabled = stored->enabled;
    *stored = std::move(updated);
    return {};
  }, [&] {
    state.accounts.write([&](std::vector<MailAccount>& accounts) {
      auto it = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == id; });
      if (it == accounts.end()) return;
      copy->enabled = it->enabled;
      *it = std::move(*copy);
    });
  });
  if (!written && !changed && written.error().code == ErrorCode::account_gone) return false;
  if (!written) return std::unexpected(written.error());
  return true;
}

Result<void> save_account_scan_state(StorageContext& ctx, const Uuid& id, std::optional<std::uint32_t> last_seen_uid,
                                     const std::unordered_set<std::string>& pop3_seen_uidls,
                                     std::optional<std::uint32_t> uid_validity) {
  return modify_accounts(ctx, [&](std::vector<PrivateAccount>& list) -> Result<void> {
    if (auto it = find_id(list, id); it != list.end()) {
      it->last_seen_uid = last_seen_uid;
      it->uid_validity = uid_validity;
      it->pop3_seen_uidls.assign(pop3_seen_uidls.begin(), pop3_seen_uidls.end());
    }
    return {};
  });
}

}  // namespace bjw
