#include "mail/pop3_mailbox.h"

#include "mail/mail_message.h"
#include "runtime/module_log.h"

namespace bjw {

Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap) {
  auto listing = pop3_uidl(connection);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::pair<std::uint32_t, std::string>> chosen;
  if (seen.empty()) {
    const std::size_t skip = listing->size() > cap ? listing->size() - cap : 0;
    chosen.assign(listing->begin() + static_cast<std::ptrdiff_t>(skip), listing->end());
  } else {
    for (const auto& entry : *listing)
      if (!seen.contains(entry.second)) chosen.push_back(entry);
  }
  Pop3NewMail mail;
  for (const auto& [number, uidl] : chosen) {
    const std::string command = "TOP " + std::to_string(number) + " 0";
    if (auto sent = pop3_send_command(connection, command); !sent) return std::unexpected(sent.error());
    Result<std::string> headers = read_pop3_multiline(connection);
    if (!headers) return std::unexpected(Error(command + " fehlgeschlagen").with_cause(headers.error().message));
    if (std::optional<MailMessage> message = mail_message_from_headers(uidl, *headers, {})) {
      mail.messages.push_back(std::move(*message));
    } else {
      module_logger("mail")->warn("Kopfzeilen der Mail {} nicht lesbar, Mail wird uebersprungen", uidl);
    }
  }
  if (auto quit = pop3_quit(connection); !quit) return std::unexpected(quit.error());
  for (auto& entry : *listing) mail.listed.insert(std::move(entry.second));
  return mail;
}

}  // namespace bjw
