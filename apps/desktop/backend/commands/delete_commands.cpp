#include "commands/delete_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "storage/list_files.h"
#include "storage/state.h"
#include "text/texts.h"

namespace bjw {
namespace {

constexpr std::string_view kMessageGone = "nicht mehr vorhanden";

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

bool is_decimal_uid(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

Error message_gone(const std::string& uid) {
  return Error(fmt::format(
      "Mail {} ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)",
      uid));
}

// Whether the mailbox holds the UID. Asked with a UID-only FETCH, whose answer
// names the UIDs it is about: some servers answer a UID that is gone with a
// neighbouring message (in FETCH, STORE and SEARCH alike) or with BAD.
Result<bool> uid_is_there(ImapConnection& imap, std::optional<std::uint32_t> uid, const CommandMailLimits& limits) {
  if (!uid) return false;  // past the highest UID there can be
  auto reply = imap.command(fmt::format("UID FETCH {} (UID)", *uid), deadline_in(limits.imap_command));
  if (!reply) {
    if (reply.error().kind == ImapError::Kind::bad) return false;
    return std::unexpected(imap_context_error("Pruefen der Mail auf dem Server fehlgeschlagen", reply.error()));
  }
  return fetched_uids(std::move(*reply)).contains(*uid);
}

Result<void> delete_imap(const MailServerConfig& config, const std::string& uid, const StopToken& stop,
                         const CommandMailLimits& limits, Lang lang) {
  if (!is_decimal_uid(uid)) return fail("Ungueltige IMAP-UID");
  Result<ImapConnection> connected = imap_connect(config, stop, limits.mail);
  if (!connected) return std::unexpected(connected.error());
  ImapConnection& imap = *connected;
  if (auto selected = select_inbox_within(imap, limits); !selected) return selected;

  // Only a message that is there is flagged: a STORE of a gone UID may flag another one.
  const std::optional<std::uint32_t> number = parse_decimal_u32(uid);
  Result<bool> there = uid_is_there(imap, number, limits);
  if (!there) return std::unexpected(there.error());
  if (!*there) {
    (void)logout_within(imap, limits);
    return std::unexpected(message_gone(uid));
  }
  auto deadline = [&] { return deadline_in(limits.imap_command); };
  if (auto stored = imap.command(fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", uid), deadline()); !stored) {
    const ImapError& e = stored.error();
    return std::unexpected(imap_context_error(
        imap_refused_or_unsent(e) ? "Markieren als geloescht fehlgeschlagen" : "Lesen der STORE-Antwort fehlgeschlagen",
        e));
  }
  if (auto expunged = imap.command("UID EXPUNGE " + uid, deadline()); !expunged) {
    const ImapError& e = expunged.error();
    if (!imap_refused_or_unsent(e))
      return std::unexpected(imap_context_error("Lesen der UID-EXPUNGE-Antwort fehlgeschlagen", e));
    // No UIDPLUS: the plain EXPUNGE removes every message flagged \Deleted, so
    // it is sent only while ours is the only one.
    auto flagged = imap.command("UID SEARCH DELETED", deadline());
    if (!flagged) return std::unexpected(imap_context_error("Suche nach markierten Mails fehlgeschlagen", flagged.error()));
    const std::set<std::uint32_t> others = [&] {
      std::set<std::uint32_t> uids = searched_uids(*flagged);
      uids.erase(*number);
      return uids;
    }();
    if (!others.empty()) {
      if (auto out = logout_within(imap, limits); !out) return out;
      return fail(std::string(kLeftFlagged.in(lang)));
    }
    if (auto plain = imap.command("EXPUNGE", deadline()); !plain) {
      const ImapError& p = plain.error();
      return std::unexpected(imap_context_error(
          imap_refused_or_unsent(p) ? "EXPUNGE fehlgeschlagen" : "Lesen der EXPUNGE-Antwort fehlgeschlagen", p));
    }
  }
  return logout_within(imap, limits);
}

Result<void> delete_pop3(const MailServerConfig& config, const std::string& uidl, const StopToken& stop,
                         const MailLimits& limits) {
  Result<Pop3Connection> connected = pop3_connect(config, stop, limits);
  if (!connected) return std::unexpected(connected.error());
  Pop3Connection& pop3 = *connected;
  Result<std::uint32_t> number = pop3_find_message_number(pop3, uidl);
  if (!number) {
    pop3_end_session(pop3);  // nothing was deleted: QUIT, so that the next session finds the maildrop free
    return std::unexpected(number.error());
  }
  if (auto sent = pop3_send_command(pop3, fmt::format("DELE {}", *number)); !sent) return sent;
  if (auto status = read_pop3_status(pop3); !status)
    return std::unexpected(Error("DELE wurde vom Server abgelehnt").with_cause(status.error().message));
  // The server carries out DELE only when QUIT succeeds.
  if (auto sent = pop3_send_command(pop3, "QUIT"); !sent) return sent;
  if (auto status = read_pop3_status(pop3); !status)
    return std::unexpected(Error("QUIT fehlgeschlagen (Loeschung wurde moeglicherweise nicht uebernommen)")
                               .with_cause(status.error().message));
  return {};
}

void notify_page(AppHandle& app) {
  refresh_tray_counts(app.state, app.tray);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

}  // namespace

Result<void> delete_on_server(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                              const StopToken& stop, const CommandMailLimits& limits) {
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail("Konto nicht gefunden");
  const MailServerConfig& config = account->server.config;
  Result<void> removed = account->server.protocol == ProtocolDto::Pop3
                             ? delete_pop3(config, message_id, stop, limits.mail)
                             : delete_imap(config, message_id, stop, limits, app.state.language.copy());
  if (!removed && !removed.error().message.contains(kMessageGone)) return removed;

  app.state.findings.write([&](auto& list) {
    std::erase_if(list, [&](const FindingRecord& r) { return r.account_id == account_id && r.message_id == message_id; });
  });
  save_findings(app.storage, app.state);
  return {};
}

Result<void> delete_message(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                            const StopToken& stop, const CommandMailLimits& limits) {
  if (auto deleted = delete_on_server(app, account_id, message_id, stop, limits); !deleted) return deleted;
  notify_page(app);
  return {};
}

DeleteResultDto delete_messages(AppHandle& app, const std::vector<DeleteTargetDto>& items, const StopToken& stop,
                                const CommandMailLimits& limits) {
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
