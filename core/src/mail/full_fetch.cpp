#include "mail/full_fetch.h"

#include <fmt/format.h>

#include <algorithm>

#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"

namespace bjw {

AccountServer account_server(const PrivateAccount& account) {
  return {account.protocol, {account.host, account.port, account.username, account.password}};
}

namespace {

Result<std::string> full_fetch_raw(const AccountServer& server, std::string_view message_id, std::stop_token stop,
                                   const MailLimits& limits, const std::unordered_set<std::string>& pop3_listed_before,
                                   std::optional<std::uint32_t> uid_validity) {
  return server.protocol == ProtocolDto::Imap
             ? imap_fetch_raw_message(server.config, message_id, stop, limits, uid_validity)
             : pop3_fetch_raw_message(server.config, message_id, stop, limits, pop3_listed_before);
}

Result<MailMessage> parsed_full_message(const AccountServer& server, std::string_view message_id, std::string_view raw) {
  auto message = mail_message_from_raw(message_id, raw);
  if (!message) {
    return fail(server.protocol == ProtocolDto::Imap ? ErrorCode::imap_mail_unparsable
                                                     : ErrorCode::pop3_mail_unparsable,
                {std::string(message_id)});
  }
  return std::move(*message);
}

}  // namespace

Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view message_id,
                                       std::stop_token stop, const MailLimits& limits,
                                       const std::unordered_set<std::string>& pop3_listed_before,
                                       std::optional<std::uint32_t> uid_validity) {
  auto raw = full_fetch_raw(server, message_id, stop, limits, pop3_listed_before, uid_validity);
  if (!raw) return std::unexpected(raw.error());
  return parsed_full_message(server, message_id, *raw);
}

Result<OfferedMessage> fetch_offered_message(const AccountServer& server, std::string_view message_id,
                                             std::stop_token stop, const MailLimits& limits,
                                             const std::unordered_set<std::string>& pop3_listed_before,
                                             std::optional<std::uint32_t> uid_validity) {
  auto raw = full_fetch_raw(server, message_id, stop, limits, pop3_listed_before, uid_validity);
  if (!raw) return std::unexpected(raw.error());
  auto message = parsed_full_message(server, message_id, *raw);
  if (!message) return std::unexpected(message.error());
  OfferedMessage out{std::move(*raw), std::move(*message), {}};
  if (server.protocol == ProtocolDto::Imap && out.message.ambiguous_parts) {
    Result<MailMessage> listed = imap_listed_message(server.config, message_id, stop, limits, uid_validity);
    if (!listed) return std::unexpected(listed.error());
    out.offered = parts_rated_alike(out.message.attachments, listed->attachments);
  } else {
    for (std::size_t i = 0; i < out.message.attachments.size(); ++i) out.offered.push_back(i);
  }
  return out;
}

std::vector<std::size_t> parts_rated_alike(const std::vector<MailAttachment>& shown,
                                           const std::vector<MailAttachment>& rated) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool alike = std::ranges::any_of(rated, [&](const MailAttachment& r) { return named_alike(shown[i], r); });
    if (alike) out.push_back(i);
  }
  return out;
}

}  // namespace bjw
