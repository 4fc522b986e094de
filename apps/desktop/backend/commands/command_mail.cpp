#include "commands/command_mail.h"

namespace bjw {

Error imap_context_error(std::string_view context, const ImapError& error) {
  return Error(std::string(context)).with_cause(error.description());
}

bool imap_refused_or_unsent(const ImapError& error) {
  return error.unsent || error.kind == ImapError::Kind::no || error.kind == ImapError::Kind::bad;
}

Result<void> select_inbox_within(ImapConnection& connection, const CommandMailLimits& limits) {
  if (auto reply = connection.command("SELECT INBOX", deadline_in(limits.imap_command)); !reply)
    return std::unexpected(imap_context_error("INBOX konnte nicht ausgewaehlt werden", reply.error()));
  return {};
}

Result<void> logout_within(ImapConnection& connection, const CommandMailLimits& limits) {
  if (auto ok = connection.logout(deadline_in(limits.imap_command)); !ok)
    return std::unexpected(imap_context_error("IMAP-Logout fehlgeschlagen", ok.error()));
  return {};
}

}  // namespace bjw
