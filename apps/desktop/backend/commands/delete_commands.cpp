#include "commands/delete_commands.h"

#include <algorithm>

#include "mail/imap_delete.h"
#include "mail/pop3_mailbox.h"
#include "storage/list_files.h"
#include "storage/state.h"
#include "text/texts.h"

namespace bjw {
namespace {

// Without UIDPLUS the only expunge removes every message flagged \Deleted;
// while another program has flagged some, ours stays flagged.
constexpr Texts kLeftFlagged{
    "Die Mail ist auf dem Server zum Löschen markiert, aber noch nicht entfernt: Dieser Server kann markierte Mails "
    "nur alle zusammen entfernen, und ein anderes Programm hat weitere Mails zum Löschen markiert. Sie verschwindet, "
    "sobald ein Mailprogramm den Posteingang bereinigt.",
    "The mail is marked for deletion on the server but not yet removed: this server can only remove all marked mails "
    "together, and another program has marked other mails for deletion. It disappears as soon as a mail program "
    "cleans up the inbox.",
    "Le message est marqué pour suppression sur le serveur, mais pas encore supprimé : ce serveur ne peut supprimer "
    "les messages marqués que tous ensemble, et un autre programme a marqué d'autres messages pour suppression. Il "
    "disparaîtra dès qu'un programme de messagerie nettoiera la boîte de réception.",
    "El correo está marcado para borrar en el servidor, pero aún no se ha eliminado: este servidor solo puede "
    "eliminar todos los correos marcados a la vez, y otro programa ha marcado otros correos para borrar. Desaparecerá "
    "en cuanto un programa de correo limpie la bandeja de entrada.",
    "La mail è contrassegnata per l'eliminazione sul server, ma non ancora rimossa: questo server può rimuovere le "
    "mail contrassegnate solo tutte insieme, e un altro programma ha contrassegnato altre mail per l'eliminazione. "
    "Sparirà non appena un programma di posta ripulirà la posta in arrivo."};

void notify_page(AppHandle& app) {
  refresh_tray_counts(app.state, app.tray);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

}  // namespace

Result<void> delete_on_server(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                              const StopToken& stop, const MailLimits& limits) {
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail("Konto nicht gefunden");
  const MailServerConfig& config = account->server.config;
  Result<MailDeleteOutcome> outcome =
      account->server.protocol == ProtocolDto::Pop3
          ? pop3_delete_message(config, message_id, stop, limits, account->pop3_seen_uidls)
          : imap_delete_message(config, message_id, app.imap_delete_marks, stop, limits);
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == MailDeleteOutcome::left_flagged)
    return fail(std::string(kLeftFlagged.in(app.state.language.copy())), ErrorCode::message_left_flagged);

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
      result.failed.push_back({item.account_id, item.message_id, deleted.error().message});
  }
  notify_page(app);
  return result;
}

}  // namespace bjw
