#include "commands/delete_commands.h"

#include <algorithm>
#include <unordered_set>

#include "mail/imap_delete.h"
#include "mail/pop3_mailbox.h"
#include "runtime/module_log.h"
#include "storage/account_store.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {
namespace {

void notify_page(AppHandle& app) {
  refresh_tray_counts(app.state, app.tray);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

// The id of a POP3 mail that went leaves the watermark: a server may list a
// later mail under the same UIDL (one takes it from the sender's X-UIDL
// header), and that mail must be new to the next scan, not hidden behind the
// id of the one deleted.
void forget_pop3_id(AppHandle& app, const Uuid& account_id, const std::string& message_id) {
  if (auto saved = change_account(app.storage, app.state, account_id,
                                  [&](MailAccount& a) { return a.pop3_seen_uidls.erase(message_id) != 0; });
      !saved)
    module_logger("commands")->warn("Wasserzeichen fuer Konto {} konnte nicht gespeichert werden: {}",
                                    account_id.to_string(), saved.error().message);
}

}  // namespace

Result<void> delete_on_server(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                              const StopToken& stop, const MailLimits& limits) {
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail(ErrorCode::account_not_found);
  const MailServerConfig& config = account->server.config;
  Result<MailDeleteOutcome> outcome =
      account->server.protocol == ProtocolDto::Pop3
          ? pop3_delete_message(config, message_id, stop, limits, account->pop3_seen_uidls)
          : imap_delete_message(config, message_id, app.imap_delete_marks, stop, limits,
                                finding_uid_validity(app.state, account_id, message_id));
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == MailDeleteOutcome::left_flagged)
    return fail(ErrorCode::message_left_flagged);  // without UIDPLUS, others' flagged mails keep the expunge back

  if (account->server.protocol == ProtocolDto::Pop3) forget_pop3_id(app, account_id, message_id);
  // Deleted, or gone before: the finding goes either way.
  app.state.findings.write([&](auto& list) {
    std::erase_if(list, [&](const FindingRecord& r) { return r.account_id == account_id && r.message_id == message_id; });
  });
  save_findings(app.storage, app.state);
  return {};
}

Result<void> delete_message(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                            const StopToken& stop, const MailLimits& limits) {
  if (auto deleted = delete_on_server(app, account_id, message_id, stop, limits); !deleted) return deleted;
  notify_page(app);
  return {};
}

DeleteResultDto delete_messages(AppHandle& app, const std::vector<DeleteTargetDto>& items, const StopToken& stop,
                                const MailLimits& limits) {
  DeleteResultDto result;
  for (const DeleteTargetDto& item : items) {
    if (auto deleted = delete_on_server(app, item.account_id, item.message_id, stop, limits); deleted)
      ++result.deleted;
    else
      result.failed.push_back({item.account_id, item.message_id, error_dto(deleted.error())});
  }
  notify_page(app);
  return result;
}

}  // namespace bjw
