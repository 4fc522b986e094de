#include "commands/delete_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "mail/pop3_client.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {
namespace {

constexpr std::string_view kMessageGone = "nicht mehr vorhanden";

bool is_decimal_uid(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> delete_imap(const MailServerConfig& config, const std::string& uid, const StopToken& stop,
                         const CommandMailLimits& limits) {
  if (!is_decimal_uid(uid)) return fail("Ungueltige IMAP-UID");
  Result<ImapConnection> connected = imap_connect(config, stop, limits.mail);
  if (!connected) return std::unexpected(connected.error());
  ImapConnection& imap = *connected;
  if (auto selected = select_inbox_within(imap, limits); !selected) return selected;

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
    // No UIDPLUS: the plain EXPUNGE removes every message flagged \Deleted.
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
  if (!number) return std::unexpected(number.error());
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
                             : delete_imap(config, message_id, stop, limits);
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
