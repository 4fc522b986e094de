#include "commands/command_support.h"

namespace bjw {

std::optional<MailAccount> copy_account(const AppState& state, const Uuid& id) {
  return state.accounts.read([&](const auto& accounts) -> std::optional<MailAccount> {
    for (const MailAccount& a : accounts)
      if (a.id == id) return a;
    return std::nullopt;
  });
}

}  // namespace bjw
