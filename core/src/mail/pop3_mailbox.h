#pragma once
// The new mail of a POP3 account as headers-only records, over a session the
// caller opened (pop3_connect); beside the IMAP listing of imap_mailbox.h.
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "mail/pop3_client.h"
#include "records/error.h"
#include "records/mail_message.h"

namespace bjw {

struct Pop3NewMail {
  std::vector<MailMessage> messages;           // headers-only, in the server's order
  std::unordered_set<std::string> listed;      // every UIDL the server listed: the new watermark
};

// The POP3 part of a fetch over an open connection: UIDL, "TOP n 0" for each
// chosen message, QUIT. A failed TOP answer fails with "TOP {n} 0
// fehlgeschlagen" and its cause; the connection is then left without QUIT.
Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap);

}  // namespace bjw
