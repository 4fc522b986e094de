#pragma once
// The page's account commands: the accounts in `AppState` and in
// `accounts.dat` kept in step, the file always written first, so a failed
// write changes nothing in memory. Changes restart the polling tasks after the
// accounts lock is released. No password goes into a log line, an error or an
// `AccountDto`. Any thread; the accounts lock is never held across the file or
// the network.
#include <optional>
#include <string>
#include <vector>

#include "records/account.h"
#include "records/command_args.h"
#include "records/command_results.h"
#include "records/uuid.h"
#include "handle/app_handle.h"

namespace bjw {

// In list order.
std::vector<AccountDto> list_accounts(const AppHandle& app);

// A new enabled account with a new random id, stored, then appended.
Result<AccountDto> add_account(const std::shared_ptr<AppHandle>& app, const AccountInput& input);

// Every command that takes an `AccountInput` refuses it first when a field is
// out of its limits (check_account_input), and a form without a password for
// another protocol, server, port or user name than the stored account's with
// "Nach einer Änderung von Protokoll, Host, Port oder Benutzername muss das
// Passwort neu eingegeben werden": the stored password never goes to another
// server.

// Label and connection data from `input`; an empty password keeps the stored
// one (same server only, see above). Clears the watermark and the POP3 seen
// set; keeps the id and the enabled flag. "Konto nicht gefunden" when the id
// is not in memory.
Result<AccountDto> update_account(const std::shared_ptr<AppHandle>& app, const Uuid& id, const AccountInput& input);

// Removes the stored account (its password with it), stops the polling tasks
// and waits for them to end, drops the account's findings from the list and
// `findings.dat`, refreshes the tray counts and starts polling again. "Konto
// nicht gefunden" when the id is not in memory: nothing changes.
Result<void> remove_account(const std::shared_ptr<AppHandle>& app, const Uuid& id);
Result<void> set_account_enabled(const std::shared_ptr<AppHandle>& app, const Uuid& id, bool enabled);

// "Konto nicht gefunden" when the id is not in memory.
Result<std::string> get_account_password(const AppHandle& app, const Uuid& id);

// One connection with the form's data: IMAP counts the newest message (0 or
// 1), POP3 every listed message. An empty password with the id of a stored
// account whose protocol, host, port and user name equal the form's tests
// with the stored password (with another server it is refused, see above);
// otherwise the form's password is used as it is. Stores nothing.
Result<AccountTestResultDto> test_account(const AppHandle& app, const AccountInput& input,
                                          const std::optional<Uuid>& id);

}  // namespace bjw
