#pragma once
// Deleting messages on the mail server: one message (`delete_on_server`), and
// the page's two delete commands on top of it, which then recount the tray
// and send "findings-updated" with an empty list. Each message gets its own
// connection; no lock is held across network or file work. Blocking; call
// from a command task.
#include <string>
#include <vector>

#include "mail/timeouts.h"
#include "records/command_args.h"
#include "records/command_results.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// Deletes the message on the account's server (imap_delete_message with the
// handle's marks, or pop3_delete_message), then drops every finding of the
// pair and saves the list; a message that was gone before counts as deleted.
// IMAP's `left_flagged` fails with message_left_flagged. Errors:
// account_not_found (nothing else happens) and the mail operation's; on any error the list is
// untouched.
Result<void> delete_on_server(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                              const StopToken& stop = {}, const MailLimits& limits = {});

// On success the tray is recounted and "findings-updated" sent with [];
// a failure answers the error and tells nobody.
Result<void> delete_message(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                            const StopToken& stop = {}, const MailLimits& limits = {});

// One item after the other; failures are recorded in item order. The tray
// recount and the event follow always, also for an empty list.
DeleteResultDto delete_messages(AppHandle& app, const std::vector<DeleteTargetDto>& items, const StopToken& stop = {},
                                const MailLimits& limits = {});

}  // namespace bjw
