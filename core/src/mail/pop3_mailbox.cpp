#include "mail/pop3_mailbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "mail/mail_message.h"
#include "mail/mime.h"
#include "text/unicode.h"
#include "runtime/module_log.h"

namespace bjw {

namespace {

Result<Pop3NewMail> new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                std::size_t cap, const Pop3Reconnect& reconnect) {
  auto listing = pop3_listing(connection);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<Pop3Listed>& listed = listing->messages;
  std::vector<Pop3Listed> chosen;
  if (seen.empty()) {
    const std::size_t skip = listed.size() > cap ? listed.size() - cap : 0;
    chosen.assign(listed.begin() + static_cast<std::ptrdiff_t>(skip), listed.end());
  } else {
    for (const Pop3Listed& entry : listed)
      if (!seen.contains(entry.id)) chosen.push_back(entry);
  }
  // Message numbers of the current session; a new session numbers afresh.
  std::unordered_map<std::string, std::uint32_t> renumbered;
  bool reconnected = false;
  Pop3NewMail mail;
  // The header blocks of mails keyed before and no longer listed so: a mail
  // with such a block, listed by its UIDL now, has the key of its whole
  // mail read, so that its finding is told by that key.
  std::unordered_set<std::string> ids_now;
  for (const Pop3Listed& entry : listed) {
    ids_now.insert(entry.id);
    if (entry.keyed && !entry.header_key.empty()) mail.listed_header_keys.emplace(entry.id, entry.header_key);
  }
  std::unordered_set<std::string> keyed_before;
  for (const std::string& id : seen)
    if (id.starts_with(kPop3KeyPrefix) && !ids_now.contains(id) && id.size() > kPop3KeyPrefix.size() + 32 &&
        id[kPop3KeyPrefix.size() + 32] == '-')
      keyed_before.insert(id.substr(0, kPop3KeyPrefix.size() + 32));
  for (const Pop3Listed& entry : chosen) {
    const std::string& uidl = entry.id;
    std::uint32_t number = entry.number;
    if (reconnected) {
      const auto it = renumbered.find(uidl);
      if (it == renumbered.end()) continue;  // gone from the server meanwhile
      number = it->second;
    }
    const std::string command = "TOP " + std::to_string(number) + " 0";
    if (auto sent = pop3_send_command(connection, command); !sent) return std::unexpected(sent.error());
    Result<std::string> headers = read_pop3_multiline(connection);
    if (!headers && (connection.in_step() || !connection.broke_past_limits() || !reconnect)) {
      // Refused, or the transport broke: the scan fails and the watermark stays, so
      // the next poll reads this message again.
      return std::unexpected(Error(ErrorCode::pop3_command_failed, {command}).with_cause(headers.error()));
    }
    // An answer past the limits is the message's own, and will be on every
    // poll: the rest goes over a new session once this one has ended.
    const auto start_again = [&]() -> Result<void> {
      pop3_end_session(connection);
      Result<Pop3Connection> fresh = reconnect();
      if (!fresh) return std::unexpected(fresh.error());
      connection = std::move(*fresh);
      auto again = pop3_listing(connection);
      if (!again) return std::unexpected(again.error());
      renumbered.clear();
      for (Pop3Listed& m : again->messages) renumbered.emplace(std::move(m.id), m.number);
      reconnected = true;
      return {};
    };
    if (!headers) {
      module_logger("mail")->warn("Kopfzeilen der Mail {} nicht lesbar ({}), Mail wird als unlesbar bewertet", uidl,
                                  headers.error().message);
      mail.messages.push_back(unreadable_mail_message(uidl));
      if (auto again = start_again(); !again) return std::unexpected(again.error());
      continue;
    }
    const std::string header_key = pop3_header_key(*headers);
    mail.header_keys.emplace(uidl, header_key);
    if (entry.keyed) mail.keyed_uidls.emplace(uidl, entry.uidl);
    if (!entry.keyed && keyed_before.contains(header_key)) {
      Result<std::string> key = pop3_read_mail_key(connection, number, header_key);
      if (!key) return std::unexpected(key.error());
      mail.mail_keys.emplace(uidl, std::move(*key));
    }
    std::optional<MailMessage> message = mail_message_from_headers(uidl, *headers, {});
    if (!message) {
      mail.messages.push_back(unreadable_mail_message(uidl));
      continue;
    }
    // TOP gives no part structure. A header that announces parts has the
    // whole message fetched for them, within the message cap, so that its
    // attachments are rated as on IMAP.
    message->parts_unknown = true;
    const mime::PartNames top = mime::read_part_names(mime::header_block_fields(*headers));
    if (!top.announces_parts && !top.attachment && top.names.empty()) {
      mail.messages.push_back(std::move(*message));
      continue;
    }
    Result<std::optional<std::uint64_t>> size = pop3_listed_size(connection, number);
    if (!size) {
      return std::unexpected(
          Error(ErrorCode::pop3_command_failed, {"LIST " + std::to_string(number)}).with_cause(size.error()));
    }
    if (*size && **size > connection.limits().max_message_bytes) {
      message->parts_too_large = true;
      mail.messages.push_back(std::move(*message));
      continue;
    }
    const std::string retr = "RETR " + std::to_string(number);
    if (auto sent = pop3_send_command(connection, retr); !sent) return std::unexpected(sent.error());
    Result<std::string> whole = read_pop3_multiline(connection);
    if (!whole && (connection.in_step() || !connection.broke_past_limits() || !reconnect))
      return std::unexpected(Error(ErrorCode::pop3_command_failed, {retr}).with_cause(whole.error()));
    if (!whole) {
      message->parts_too_large = true;
      mail.messages.push_back(std::move(*message));
      if (auto again = start_again(); !again) return std::unexpected(again.error());
      continue;
    }
    if (std::optional<MailMessage> full = mail_message_from_raw(uidl, *whole)) {
      message->attachments = std::move(full->attachments);
      message->past_parser_limits = message->past_parser_limits || full->past_parser_limits;
      message->ambiguous_parts = message->ambiguous_parts || full->ambiguous_parts;
      message->parts_unknown = false;
    }
    mail.messages.push_back(std::move(*message));
  }
  if (auto quit = pop3_quit(connection); !quit) return std::unexpected(quit.error());
  for (const Pop3Listed& entry : listed) mail.listed.insert(entry.id);
  mail.ids_unclear = listing->ids_unclear();
  mail.unreadable = listing->unreadable;
  return mail;
}

}  // namespace

Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap, const Pop3Reconnect& reconnect) {
  Result<Pop3NewMail> mail = new_headers(connection, seen, cap, reconnect);
  if (!mail) pop3_end_session(connection);  // before the caller may open the next one
  return mail;
}

Result<MailDeleteOutcome> pop3_delete_message(const MailServerConfig& config, std::string_view uidl,
                                              std::stop_token stop, const MailLimits& limits,
                                              const std::unordered_set<std::string>& listed_before) {
  Result<Pop3Connection> connected = pop3_connect_for_the_user(config, stop, limits);
  if (!connected) return std::unexpected(connected.error());
  Pop3Connection& pop3 = *connected;
  Result<std::uint32_t> number = pop3_find_message_number(pop3, uidl, listed_before);
  if (!number) {
    pop3_end_session(pop3);  // nothing was deleted: QUIT, so that the next session finds the maildrop free
    if (number.error().code == ErrorCode::message_gone) return MailDeleteOutcome::gone;
    return std::unexpected(number.error());
  }
  if (auto sent = pop3_send_command(pop3, fmt::format("DELE {}", *number)); !sent) return std::unexpected(sent.error());
  if (auto status = read_pop3_status(pop3); !status) {
    pop3_end_session(pop3);
    return std::unexpected(Error(ErrorCode::pop3_dele_refused).with_cause(status.error()));
  }
  if (auto sent = pop3_send_command(pop3, "QUIT"); !sent) return std::unexpected(sent.error());
  if (auto status = read_pop3_status(pop3); !status)
    return std::unexpected(Error(ErrorCode::pop3_quit_failed).with_cause(status.error()));
  pop3.quit_answered();  // a clean end: no session of ours that the server may still hold
  return MailDeleteOutcome::deleted;
}

}  // namespace bjw
