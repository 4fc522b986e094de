#pragma once
// Small pieces the command bodies share: the account copy and the
// settings-file write lock.
#include <mutex>
#include <optional>

#include "records/uuid.h"
#include "storage/mail_account.h"
#include "storage/state.h"

namespace bjw {

// A copy of the first account with `id`, taken under the accounts read lock.
std::optional<MailAccount> copy_account(const AppState& state, const Uuid& id);

// Held by every command that writes the settings file from the file write
// until its change of the application state is made, so that two commands
// that change the same setting or list leave the file and the state with the
// same, later value. It is the outermost lock: taken while holding no other,
// and only the settings file's save lock and one state field's lock are taken
// inside it, one after the other.
std::mutex& settings_write_lock();

}  // namespace bjw
