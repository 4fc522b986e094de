#pragma once
// The new mail of a POP3 account as headers-only records, over a session the
// caller opened (pop3_connect); beside the IMAP listing of imap_mailbox.h. And
// the delete of one message.
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mail/delete_outcome.h"
#include "mail/pop3_client.h"
#include "records/error.h"
#include "records/mail_message.h"

namespace bjw {

struct Pop3NewMail {
  std::vector<MailMessage> messages;           // headers-only, in the server's order
  std::unordered_set<std::string> listed;      // every id listed (pop3_listing): the new watermark
  bool ids_unclear = false;                    // some UIDL did not tell its mail apart (pop3_ids_unclear)
  std::size_t unreadable = 0;                  // mails to be keyed that were left out (Pop3Listing::unreadable)
  // By the id of each message read: the key of its header block
  // (pop3_header_key), and for a keyed one the UIDL it stood under ("" for
  // none); so that a mail rated before under its other id can be told.
  std::unordered_map<std::string, std::string> header_keys;
  std::unordered_map<std::string, std::string> keyed_uidls;
  // By the id of each message read by its UIDL whose header block a mail
  // keyed at the last listing had (`seen` holds that key, the listing no
  // longer): the key of the whole mail (pop3_mail_key).
  std::unordered_map<std::string, std::string> mail_keys;
  // By the id of every keyed message of the listing: its header block's key,
  // the key an older version gave it.
  std::unordered_map<std::string, std::string> listed_header_keys;
};

// The POP3 part of a fetch over an open connection: the listing
// (pop3_listing: UIDL, and the keys of the mails whose UIDL is unclear),
// "TOP n 0" for each chosen message, QUIT. Messages go by their listed id. A
// message whose header announces parts (a multipart other than
// multipart/alternative, a message/rfc822, a disposition of "attachment", a
// file name) is also fetched whole ("LIST n", "RETR n") for its attachment
// list, unless LIST gives it more than `max_message_bytes` (then
// `parts_too_large`); a RETR that breaks off past the limits is such a
// message as well, and the pass goes on as below. Other messages keep
// `parts_unknown`. A TOP refused with "-ERR", or whose answer breaks off
// in the transport (a time-out, a read failure, a closed stream), fails with
// "TOP {n} 0 fehlgeschlagen" and its cause: nothing is rated and no UIDL
// counts as seen. A failed pass has ended its session (pop3_end_session: QUIT
// while the stream is in step, else closed). A TOP answer past
// the limits (a line or the whole answer) is the message's own: that message
// is kept as unreadable (logged at warn, target `mail`), the session is ended
// (pop3_end_session) before `reconnect` opens the next one (numbers taken
// afresh from UIDL), and the pass goes on; without `reconnect`, or when it
// fails, the pass fails.
using Pop3Reconnect = std::function<Result<Pop3Connection>()>;
Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap, const Pop3Reconnect& reconnect = {});

// Deletes the message with this UIDL over its own connection: UIDL, "DELE n",
// QUIT (a POP3 server carries out DELE only when QUIT succeeds). A UIDL the
// server no longer lists is `gone`. `listed_before` as for pop3_find_message_number. Errors: the connect's and the line
// operations' unchanged, "DELE wurde vom Server abgelehnt", "QUIT
// fehlgeschlagen (Loeschung wurde moeglicherweise nicht uebernommen)", each
// with the server's line as its cause.
Result<MailDeleteOutcome> pop3_delete_message(const MailServerConfig& config, std::string_view uidl,
                                              std::stop_token stop = {}, const MailLimits& limits = {},
                                              const std::unordered_set<std::string>& listed_before = {});

}  // namespace bjw
