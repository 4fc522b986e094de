#include "commands/account_commands.h"

#include <algorithm>

#include "handle/events.h"
#include "scan/polling.h"
#include "scan/scan_account.h"
#include "storage/account_store.h"
#include "storage/field_limits.h"
#include "storage/list_files.h"

namespace bjw {
namespace {

AccountDto dto_of(const MailAccount& a) {
  const MailServerConfig& c = a.server.config;
  return {a.id, a.label, a.server.protocol, c.host, c.port, c.username, a.enabled};
}

AccountServer server_of(const AccountInput& input, std::string password) {
  return account_from_input(input.protocol, input.host, input.port, input.username, std::move(password));
}

template <class List>
auto find_id(List& list, const Uuid& id) {
  return std::find_if(list.begin(), list.end(), [&](const MailAccount& a) { return a.id == id; });
}

bool known(const AppHandle& app, const Uuid& id) {
  return app.state.accounts.read([&](const auto& list) { return find_id(list, id) != list.end(); });
}

bool same_server(const AccountServer& a, const AccountInput& input) {
  return a.protocol == input.protocol && a.config.host == input.host && a.config.port == input.port &&
         a.config.username == input.username;
}

// The stored password goes only to the server it belongs to, never to whatever
// host the form holds at the moment: a form without a password for a changed
// server is refused.
Result<void> check_password_for(const AccountServer& stored, const AccountInput& input) {
  if (!input.password.empty() || same_server(stored, input)) return {};
  return fail(ErrorCode::password_again);
}

// A removed account's findings go with it: from the list, its file, the tray
// counts and the page (which reloads the list on the event).
void drop_account_findings(AppHandle& app, const Uuid& id) {
  const bool dropped = app.state.findings.write(
      [&](auto& list) { return std::erase_if(list, [&](const FindingRecord& r) { return r.account_id == id; }) > 0; });
  if (!dropped) return;
  save_findings(app.storage, app.state);
  refresh_tray_counts(app.state, app.tray);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

}  // namespace

std::vector<AccountDto> list_accounts(const AppHandle& app) {
  return app.state.accounts.read([](const auto& list) {
    std::vector<AccountDto> out;
    out.reserve(list.size());
    for (const MailAccount& a : list) out.push_back(dto_of(a));
    return out;
  });
}

Result<AccountDto> add_account(const std::shared_ptr<AppHandle>& app, const AccountInput& input) {
  if (auto valid = check_account_input(input); !valid) return std::unexpected(valid.error());
  MailAccount account;
  account.id = Uuid::new_v4();
  account.label = input.label;
  account.server = server_of(input, input.password);
  account.enabled = true;
  AccountDto dto = dto_of(account);
  {
    // The file and then memory, with no restore's reload of the file between them.
    std::lock_guard edit(app->storage.account_edit_lock());
    if (auto stored = store_account(app->storage, account, input.password); !stored)
      return std::unexpected(stored.error());
    app->state.accounts.write([&](auto& list) { list.push_back(std::move(account)); });
  }
  restart_polling(app);
  return dto;
}

Result<AccountDto> update_account(const std::shared_ptr<AppHandle>& app, const Uuid& id, const AccountInput& input) {
  if (auto valid = check_account_input(input); !valid) return std::unexpected(valid.error());
  std::unique_lock edit(app->storage.account_edit_lock());
  auto current = app->state.accounts.read([&](const auto& list) -> std::optional<MailAccount> {
    auto it = find_id(list, id);
    if (it == list.end()) return std::nullopt;
    return *it;
  });
  if (!current) return fail(ErrorCode::account_not_found);
  if (auto allowed = check_password_for(current->server, input); !allowed) return std::unexpected(allowed.error());

  // The file first: memory changes only after the write succeeded, in the
  // same step as a scan's watermark or a delete's forgotten id, so neither
  // lands with the old server's state under the new server.
  const std::optional<std::string> new_password =
      input.password.empty() ? std::nullopt : std::optional<std::string>(input.password);
  std::optional<MailAccount> applied;
  auto stored = change_account(app->storage, app->state, id, [&](MailAccount& account) {
    // The password another change stored meanwhile stays when none was given.
    account.label = input.label;
    account.server = server_of(input, new_password.value_or(account.server.config.password));
    account.last_seen_uid.reset();
    account.uid_validity.reset();
    account.pop3_seen_uidls.clear();
    applied = account;
    return true;
  }, new_password);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fail(ErrorCode::account_gone);
  edit.unlock();
  restart_polling(app);
  return dto_of(*applied);
}

Result<void> remove_account(const std::shared_ptr<AppHandle>& app, const Uuid& id) {
  {
    std::lock_guard edit(app->storage.account_edit_lock());
    if (!known(*app, id)) return fail(ErrorCode::account_not_found);
    if (auto removed = remove_stored_account(app->storage, id); !removed) return removed;
    app->state.accounts.write([&](auto& list) {
      std::erase_if(list, [&](const MailAccount& a) { return a.id == id; });
    });
  }
  // A polling scan under way could merge its batch after the findings went: the tasks end first.
  for (auto& ended : stop_polling(*app)) ended.wait();
  drop_account_findings(*app, id);
  clear_scan_failure(*app, id);  // the tray's and the page's failed-check lines go with it
  restart_polling(app);
  return {};
}

Result<void> set_account_enabled(const std::shared_ptr<AppHandle>& app, const Uuid& id, bool enabled) {
  {
    std::lock_guard edit(app->storage.account_edit_lock());
    if (!known(*app, id)) return fail(ErrorCode::account_not_found);
    if (auto stored = set_stored_account_enabled(app->storage, id, enabled); !stored) return stored;
    app->state.accounts.write([&](auto& list) {
      if (auto it = find_id(list, id); it != list.end()) it->enabled = enabled;
    });
  }
  restart_polling(app);
  return {};
}

Result<std::string> get_account_password(const AppHandle& app, const Uuid& id) {
  auto password = app.state.accounts.read([&](const auto& list) -> std::optional<std::string> {
    auto it = find_id(list, id);
    if (it == list.end()) return std::nullopt;
    return it->server.config.password;
  });
  if (!password) return fail(ErrorCode::account_not_found);
  return std::move(*password);
}

Result<AccountTestResultDto> test_account(const AppHandle& app, const AccountInput& input,
                                          const std::optional<Uuid>& id) {
  if (auto valid = check_account_input(input); !valid) return std::unexpected(valid.error());
  std::string password = input.password;
  if (password.empty() && id) {
    std::lock_guard edit(app.storage.account_edit_lock());
    auto stored = app.state.accounts.read([&](const auto& list) -> std::optional<AccountServer> {
      auto it = find_id(list, *id);
      if (it == list.end()) return std::nullopt;
      return it->server;
    });
    if (stored) {
      if (auto allowed = check_password_for(*stored, input); !allowed) return std::unexpected(allowed.error());
      password = stored->config.password;
    }
  }
  const AccountServer server = server_of(input, std::move(password));
  if (server.protocol == ProtocolDto::Imap) {
    auto fetched = app.mail->imap_fetch_new_headers(server.config, std::nullopt, 1, {});
    if (!fetched) return std::unexpected(fetched.error());
    return AccountTestResultDto{true, fetched->messages.size()};
  }
  auto listed = app.mail->pop3_existing_uidls(server.config, {});
  if (!listed) return std::unexpected(listed.error());
  return AccountTestResultDto{true, listed->size()};
}

}  // namespace bjw
