#pragma once
// The IMAP steps that the delete and search commands run on a session of
// their own after `imap_connect`: SELECT INBOX, one command, LOGOUT, each
// bounded by a deadline of its own, with the commands' error contexts.
#include <chrono>
#include <string_view>

#include "mail/imap_client.h"
#include "mail/timeouts.h"
#include "records/error.h"

namespace bjw {

// The time limits of the commands' mail work; production values by default.
struct CommandMailLimits {
  MailLimits mail;  // the connect stages (TCP 20 s, TLS 25 s, LOGIN 30 s) and the caps
  // Each IMAP command after the login (select, store, expunge, search,
  // logout), from sending it to its tagged answer.
  std::chrono::milliseconds imap_command{std::chrono::seconds{120}};
};

// `context`, then ": " and the protocol layer's description.
Error imap_context_error(std::string_view context, const ImapError& error);

// A NO or BAD answer, or a command that never reached the server.
bool imap_refused_or_unsent(const ImapError& error);

// "INBOX konnte nicht ausgewaehlt werden: …" on any failure.
Result<void> select_inbox_within(ImapConnection& connection, const CommandMailLimits& limits);
// "IMAP-Logout fehlgeschlagen: …" on any failure, a NO or BAD included.
Result<void> logout_within(ImapConnection& connection, const CommandMailLimits& limits);

}  // namespace bjw
