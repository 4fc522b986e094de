#pragma once
// The mail search on the servers: every enabled IMAP account is asked, over a
// connection of its own, for the INBOX messages whose subject, sender,
// recipients, copy recipients or body hold the text (imap_search_messages);
// the answer names the findings the servers found. Changes nothing anywhere. Blocking; call from a
// command task.
#include <string_view>

#include "mail/timeouts.h"
#include "records/command_results.h"
#include "runtime/stop.h"
#include "storage/state.h"

namespace bjw {

// An empty or all-white-space query answers at once with nothing. Accounts in
// stored order; POP3 accounts and IMAP accounts whose search failed (logged:
// "Mail-Suche fuer Konto {} fehlgeschlagen: {}") count in `limited_accounts`;
// a failed LOGOUT drops that account's hits. Hits keep the findings list's
// order within an account. Never fails.
MailSearchResultDto search_mails(const AppState& state, std::string_view query, const StopToken& stop = {},
                                 const MailLimits& limits = {});

}  // namespace bjw
