#include "commands/message_content_commands.h"

#include <algorithm>
#include <optional>

#include "mail/connection.h"
#include "mail/full_fetch.h"
#include "mail/imap_mailbox.h"
#include "mail/mail_message.h"
#include "mail/pop3_client.h"
#include "platform/file_ops.h"

namespace bjw {
namespace {

Result<void> check_message_id(const MailAccount& account, std::string_view message_id) {
  if (account.server.protocol == ProtocolDto::Imap && !parse_decimal_u32(message_id))
    return fail(ErrorCode::imap_uid_invalid_named, {std::string(message_id)});
  return {};
}

Result<MailAccount> account_for_message(const AppHandle& app, const Uuid& account_id, std::string_view message_id) {
  std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail(ErrorCode::account_not_found);
  if (auto checked = check_message_id(*account, message_id); !checked) return std::unexpected(checked.error());
  return std::move(*account);
}

}  // namespace

Result<MessageContentDto> get_message_content(AppHandle& app, const Uuid& account_id, std::string_view message_id) {
  auto account = account_for_message(app, account_id, message_id);
  if (!account) return std::unexpected(account.error());
  auto offered = fetch_offered_message(account->server, message_id, {}, {}, account->pop3_seen_uidls,
                                       finding_uid_validity(app.state, account_id, message_id));
  if (!offered) return std::unexpected(offered.error());
  MailMessage* message = &offered->message;
  MessageContentDto dto{std::move(message->body_text), std::nullopt, {}, {}};
  dto.text_links = text_links_for_page(dto.body_text, message->body_text_links);
  if (!message->body_html_from_text) dto.body_html = std::move(message->body_html);  // null without an HTML part
  // Only the parts the scan rated, under the index the save takes; the files
  // of a winmail.dat, which the check rated one by one, right after it.
  dto.attachments.reserve(offered->offered.size());
  for (const std::size_t i : offered->offered) {
    MailAttachment& a = message->attachments[i];
    dto.attachments.push_back({i, shown_file_name(a.file_name), std::move(a.content_type), a.size_bytes,
                               proposed_save_name(a.file_name), std::nullopt});
    const std::size_t first = inner_file_index(*message, {i, 0});
    for (std::size_t k = 0; k < a.inner.size(); ++k) {
      MailAttachment& file = a.inner[k];
      dto.attachments.push_back({first + k, shown_file_name(file.file_name),
                                 std::move(file.content_type), file.size_bytes, proposed_save_name(file.file_name),
                                 shown_file_name(a.file_name)});
    }
  }
  return dto;
}

// One pass over the text, the links being in order.
std::vector<TextLinkDto> text_links_for_page(std::string_view text, const std::vector<TextLink>& links) {
  std::vector<TextLinkDto> out;
  out.reserve(links.size());
  std::size_t byte = 0;
  std::uint64_t unit = 0;
  auto units_to = [&](std::size_t target) {
    while (byte < target && byte < text.size()) {
      const auto lead = static_cast<unsigned char>(text[byte]);
      // A lead byte starts a code point: four-byte ones take two UTF-16 units.
      if ((lead & 0xC0) != 0x80) unit += lead >= 0xF0 ? 2 : 1;
      ++byte;
    }
    return unit;
  };
  for (const TextLink& link : links) {
    if (link.start < byte || link.end <= link.start || link.end > text.size()) continue;
    const std::uint64_t start = units_to(link.start);
    out.push_back({start, units_to(link.end), link.href});
  }
  return out;
}

Result<void> save_message_attachment(AppHandle& app, const Uuid& account_id, std::string_view message_id,
                                     std::uint64_t index, const std::filesystem::path& path) {
  auto account = account_for_message(app, account_id, message_id);
  if (!account) return std::unexpected(account.error());
  auto offered = fetch_offered_message(account->server, message_id, {}, {}, account->pop3_seen_uidls,
                                       finding_uid_validity(app.state, account_id, message_id));
  if (!offered) return std::unexpected(offered.error());
  // A part the scan did not rate is not saved, whatever index is asked for;
  // a file of a winmail.dat is offered with its part.
  const std::optional<InnerFileRef> inner = inner_file_at(offered->message, index);
  const std::size_t part = inner ? inner->part : index;
  if (std::ranges::find(offered->offered, part) == offered->offered.end()) return fail(ErrorCode::attachment_not_found);
  std::optional<std::string> bytes;
  if (inner) bytes = inner_file_content(offered->raw, *inner);
  else if (auto attachment = attachment_by_index(offered->raw, index)) bytes = std::move(attachment->second);
  if (!bytes) return fail(ErrorCode::attachment_not_found);
  // The name as the user reads it: bidi controls would make the file's real
  // ending read as another one in every file manager.
  std::filesystem::path target = path;
  target.replace_filename(shown_file_name(path.filename().string()));
  std::filesystem::path temp = target;
  temp.replace_extension("tmp");
  if (auto written = platform::replace_file_atomically(target, temp, *bytes); !written)
    return std::unexpected(Error(ErrorCode::attachment_not_saved).with_cause(written.error().error));
  return {};
}

}  // namespace bjw
