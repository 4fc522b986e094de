#include "mail/full_fetch.h"

#include <fmt/format.h>

#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"

namespace bjw {

AccountServer account_server(const PrivateAccount& account) {
  return {account.protocol, {account.host, account.port, account.username, account.password}};
}

Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view message_id,
                                       std::stop_token stop, const MailLimits& limits,
                                       const std::unordered_set<std::string>& pop3_listed_before) {
  const bool imap = server.protocol == ProtocolDto::Imap;
  auto raw = imap ? imap_fetch_raw_message(server.config, message_id, stop, limits)
                  : pop3_fetch_raw_message(server.config, message_id, stop, limits, pop3_listed_before);
  if (!raw) return std::unexpected(raw.error());
  auto message = mail_message_from_raw(message_id, *raw);
  if (!message) {
    return fail(imap ? ErrorCode::imap_mail_unparsable : ErrorCode::pop3_mail_unparsable, {std::string(message_id)});
  }
  return std::move(*message);
}

}  // namespace bjw
