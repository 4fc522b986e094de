#pragma once
// The mail operations of a scan behind one interface, so that tests put a fake
// mail server in its place; and the real one over the mail library.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "mail/connection.h"
#include "mail/full_fetch.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_mailbox.h"
#include "mail/timeouts.h"

namespace bjw {

// The mail operations of a scan. Each opens its own connection and ends on
// `stop`. Thread-safe.
class MailAccess {
 public:
  virtual ~MailAccess() = default;
  virtual Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config,
                                                     std::optional<std::uint32_t> last_seen_uid, std::size_t cap,
                                                     std::stop_token stop) = 0;
  virtual Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop) = 0;
  // With `seen` empty the last `cap` listed messages, else every listed
  // message not in `seen`; their headers by "TOP n 0", and the attachment list
  // of those that announce parts from the whole message (pop3_new_headers). A
  // header block that cannot be read whole is rated from what was read
  // (MailMessage's `past_parser_limits`).
  virtual Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& config,
                                                     const std::unordered_set<std::string>& seen, std::size_t cap,
                                                     std::stop_token stop) = 0;
  virtual Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop) = 0;
  // The whole message, fetched anew (mail/full_fetch.h); `pop3_listed_before`:
  // the account's last POP3 listing (its `pop3_seen_uidls`), so that a mail
  // keyed by the program whose UIDL has become clear is found in a large box.
  // The base answers that it cannot: "Abruf der vollstaendigen Mail nicht moeglich".
  virtual Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view message_id,
                                                 const std::unordered_set<std::string>& pop3_listed_before,
                                                 std::stop_token stop);
};

// The mail library over TLS with these limits.
std::shared_ptr<MailAccess> real_mail_access(MailLimits limits = {});

}  // namespace bjw
