// Kept apart from the state headers: mail/full_fetch.h and
// storage/mail_account.h both define AccountServer.
#include "commands/full_message.h"

#include "mail/full_fetch.h"

namespace bjw {

const FullMessageFetch& real_full_message_fetch() {
  static const FullMessageFetch fetch = [](ProtocolDto protocol, const MailServerConfig& config,
                                           std::string_view message_id,
                                           const std::unordered_set<std::string>& pop3_listed_before,
                                           std::optional<std::uint32_t> uid_validity, const StopToken& stop) {
    return fetch_full_message(AccountServer{protocol, config}, message_id, stop, {}, pop3_listed_before,
                              uid_validity);
  };
  return fetch;
}

}  // namespace bjw
