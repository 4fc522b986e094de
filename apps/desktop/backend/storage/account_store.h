#pragma once
// The mail accounts with their passwords in the encrypted `accounts.dat`.
// Every operation loads the whole file, changes the list and writes it back
// (atomically) under the process-wide accounts-file lock, so no change is
// lost to another. Synchronous, any thread; logs nothing (callers report).
// Lock order: accounts-file lock, then the file's save lock, then the data-key
// lock. The lock is not re-entrant.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <unordered_set>

#include "storage/mail_account.h"
#include "records/account.h"
#include "storage/state.h"
#include "storage/storage_context.h"

namespace bjw {

inline constexpr std::string_view kAccountsFile = "accounts.dat";
inline constexpr std::string_view kAccountsLabel = "accounts";

std::mutex& accounts_file_lock();

// StorageContext::account_edit_lock() is held by every change of an account
// in memory and file together (its addition, an edit, its removal, its
// switch, a restore of it) from the read of what is stored until memory holds
// the change, and while a test picks the stored password: so an edit that
// keeps the stored password never keeps one typed for another server by an
// edit that ran meanwhile. Taken before the accounts-file lock, never held across the
// network or a polling restart.

// The credential-store user of an account's password in the older scheme.
std::string legacy_password_user(const Uuid& id);

PrivateAccount private_account_from(const MailAccount& account, std::string password);
MailAccount mail_account_from(const PrivateAccount& stored);

// Load errors fail every operation with their text ("Datenschluessel nicht
// verfuegbar: …", "Datei nicht lesbar: …") and write nothing.
Result<void> store_account(StorageContext& ctx, const MailAccount& account, const std::string& password);
// Several accounts with their passwords (held by the caller) in one write
// of the file, for a restore of many: each replaces a stored one of its id,
// in this order. All or none are stored.
Result<void> store_accounts(StorageContext& ctx,
                            const std::vector<std::pair<MailAccount, std::string_view>>& accounts);
// Afterwards, outside the lock, deletes the older password entry; failures
// there are ignored.
Result<void> remove_stored_account(StorageContext& ctx, const Uuid& id);
// "Konto wurde nicht gefunden" when the id is not stored; keeps `enabled` and,
// without a password, the stored password.
Result<void> update_stored_account(StorageContext& ctx, const MailAccount& account,
                                   const std::optional<std::string>& password);
Result<void> set_stored_account_enabled(StorageContext& ctx, const Uuid& id, bool enabled);
// The watermark of a scan: the last IMAP UID with its UIDVALIDITY, the POP3 UIDLs seen.
Result<void> save_account_scan_state(StorageContext& ctx, const Uuid& id, std::optional<std::uint32_t> last_seen_uid,
                                     const std::unordered_set<std::string>& pop3_seen_uidls,
                                     std::optional<std::uint32_t> uid_validity);
// The one change of an account's server, label and scan state (an edit, a
// scan's watermark, a delete's forgotten POP3 id): under the accounts-file
// lock, `change` is applied to a copy of the account in memory (it answers
// whether it changed anything), the copy is written to the file (its password
// `new_password`, else the stored one; `enabled` as stored), and then memory
// takes it (`enabled` as memory holds it); an account the file does not hold
// changes in memory alone. False, with nothing written, when the account is
// gone from memory, the file names another server or label for it (a restore
// wrote it and memory is to take it from there), or `change` declined; a
// failed write leaves memory as it was.
Result<bool> change_account(StorageContext& ctx, AppState& state, const Uuid& id,
                            const std::function<bool(MailAccount&)>& change,
                            const std::optional<std::string>& new_password = std::nullopt);

}  // namespace bjw
