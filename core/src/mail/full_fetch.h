#pragma once
// The whole message of one account, fetched anew and parsed into the full
// MailMessage form. Each call opens and closes its own connection; nothing is
// cached. Takes no lock; the arguments are only read during the call.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mail/connection.h"
#include "mail/mail_message.h"
#include "mail/timeouts.h"
#include "records/account.h"
#include "records/settings.h"

namespace bjw {

// An account's protocol together with its connection settings.
struct AccountServer {
  ProtocolDto protocol = ProtocolDto::Imap;
  MailServerConfig config;
};

AccountServer account_server(const PrivateAccount& account);

// IMAP by UID (decimal only, checked before connecting), POP3 by UIDL. The
// protocol operations' errors come back unchanged; a message the parser
// rejects gives "Mail {id} konnte nicht vollstaendig geladen/geparst werden"
// (IMAP) or "Mail {id} konnte nicht geparst werden" (POP3). The record's id is
// `message_id`. `pop3_listed_before`: the ids of the last POP3 listing the
// program read (pop3_find_message_number). `uid_validity`: the UIDVALIDITY of
// the finding whose UID this is; another one on the server is
// message_renumbered, and nothing is fetched.
Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view message_id,
                                       std::stop_token stop = {}, const MailLimits& limits = {},
                                       const std::unordered_set<std::string>& pop3_listed_before = {},
                                       std::optional<std::uint32_t> uid_validity = std::nullopt);

// The whole message as the view and the save offer it: `offered` holds the
// indices into `message.attachments` (and attachment_by_index on `raw`) of the
// parts the scan's check rated. Where readers see other parts
// (MailMessage::ambiguous_parts) on IMAP, whose scan rates the header pass's
// reading (with the whole mail's where it could fetch it whole:
// imap_listed_message), only the parts that reading names as well are
// offered; elsewhere the scan rated this same reading and every part is.
struct OfferedMessage {
  std::string raw;
  MailMessage message;
  std::vector<std::size_t> offered;
};
Result<OfferedMessage> fetch_offered_message(const AccountServer& server, std::string_view message_id,
                                             std::stop_token stop = {}, const MailLimits& limits = {},
                                             const std::unordered_set<std::string>& pop3_listed_before = {},
                                             std::optional<std::uint32_t> uid_validity = std::nullopt);

// The indices of the parts of `shown` that `rated` names alike (named_alike).
std::vector<std::size_t> parts_rated_alike(const std::vector<MailAttachment>& shown,
                                           const std::vector<MailAttachment>& rated);

}  // namespace bjw
