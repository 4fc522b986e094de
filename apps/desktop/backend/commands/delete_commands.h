#pragma once
// Deleting messages on the mail server: one message (`delete_on_server`), and
// the page's two delete commands on top of it, which then recount the tray
// and send "findings-updated" with an empty list. Each message gets its own
// connection; no lock is held across network or file work. Blocking; call
// from a command task.
#include <string>
#include <vector>

#include "commands/command_mail.h"
#include "records/command_args.h"
#include "records/command_results.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// Deletes the message from the account's INBOX (IMAP: a UID-only FETCH that
// the UID is there, else it counts as gone with nothing flagged; UID STORE
// \Deleted, UID EXPUNGE or, refused or unsent, plain EXPUNGE while no other
// message carries \Deleted (else ours stays flagged and the error says so in
// the user's language), LOGOUT; POP3: DELE and QUIT), then drops every
// finding of the pair and saves the list. A failure whose full text holds
// "nicht mehr vorhanden" counts as deleted. Errors:
// "Konto nicht gefunden" (nothing else happens), "Ungueltige IMAP-UID" (an
// IMAP id that is not decimal digits; nothing is sent), the connect errors,
// and the step contexts with their causes; on any error the list is untouched.
Result<void> delete_on_server(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                              const StopToken& stop = {}, const CommandMailLimits& limits = {});

// On success the tray is recounted and "findings-updated" sent with [];
// a failure answers the error's text and tells nobody.
Result<void> delete_message(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                            const StopToken& stop = {}, const CommandMailLimits& limits = {});

// One item after the other; failures are recorded in item order. The tray
// recount and the event follow always, also for an empty list.
DeleteResultDto delete_messages(AppHandle& app, const std::vector<DeleteTargetDto>& items, const StopToken& stop = {},
                                const CommandMailLimits& limits = {});

}  // namespace bjw
