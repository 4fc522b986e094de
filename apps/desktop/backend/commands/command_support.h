#pragma once
// Small pieces the command bodies share: the account copy, and the full text
// of an error. (The settings file's write lock is the settings store's.)
#include <mutex>
#include <optional>

#include "records/uuid.h"
#include "storage/mail_account.h"
#include "storage/state.h"

namespace bjw {

// A copy of the first account with `id`, taken under the accounts read lock.
std::optional<MailAccount> copy_account(const AppState& state, const Uuid& id);

}  // namespace bjw
