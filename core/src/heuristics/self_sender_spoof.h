#pragma once
// Two checks of forged senders: a sender claiming the mailbox's own domain
// without any sign of genuineness, and a DMARC report from an unauthenticated sender.
#include <string_view>

#include "heuristics/auth_headers.h"
#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// `own_domain`: the text after the last "@" of the account's user name. An
// Authentication-Results field is a sign of genuineness only when `authserv`
// trusts it.
CheckReport check_self_sender_spoof(const MailMessage& message, std::string_view own_domain,
                                    const AuthservTrust& authserv, Lang lang);

}  // namespace bjw
