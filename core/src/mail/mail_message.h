#pragma once
// The in-memory record of a fetched mail, in its headers-only or full form.
// A MailMessage owns all its texts; copies share nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bjw {

struct MailAttachment {
  std::string file_name;  // "unbenannt" when the part names none
  std::string content_type;
  std::uint64_t size_bytes = 0;
  bool operator==(const MailAttachment&) const = default;
};

struct MailMessage {
  std::optional<std::int64_t> received_at;  // Date header, seconds since the epoch (UTC)
  std::string id;                           // IMAP UID in decimal or POP3 UIDL
  std::string from_address;                 // bare address of the first From mailbox
  std::string subject;
  std::string body_text;  // empty in the headers-only form
  // Top-level header fields in message order (newest Received first); values raw, trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<MailAttachment> attachments;
  std::optional<std::string> from_name;
  std::optional<std::string> body_html;  // none in the headers-only form
  // The message was past the parser's limits (header lines, boundaries, size,
  // nesting): the record holds what could be read, and parts may be missing.
  bool past_parser_limits = false;
  bool operator==(const MailMessage&) const = default;
};

// The headers-only form: the header block parsed as a whole message (a block
// without a body is a message with an empty body); empty body_text, no
// body_html, the given attachments. None when the parser rejects the block.
std::optional<MailMessage> mail_message_from_headers(std::string_view id, std::string_view header_block,
                                                     std::vector<MailAttachment> attachments);

// The full form: the raw message parsed once; the first text body (or the
// first HTML body rendered as text), the first HTML body (or the text body
// rendered as HTML), the attachment parts. None when the parser rejects the
// message. A message past the parser's caps on size (64 MiB), header lines,
// parts or nesting is read as far as they allow and marked
// `past_parser_limits`, in both forms.
std::optional<MailMessage> mail_message_from_raw(std::string_view id, std::string_view raw);

// The record of a message that could not be read at all: only its id, marked
// `past_parser_limits`, so it is still rated and shown.
MailMessage unreadable_mail_message(std::string_view id);

// The file name and decoded content of the attachment at `index` of the full
// form's list (an attached message gives its text, a multipart nothing). None
// when the parser rejects the message or there is no such attachment.
std::optional<std::pair<std::string, std::string>> attachment_by_index(std::string_view raw, std::size_t index);

// An independent copy of every field.
MailMessage clone_mail_message(const MailMessage& message);

// One "name=value" tag (as in a DKIM-Signature) split at its first "=": the name
// trimmed of Unicode white space at both ends, the value with every white-space
// character removed. None when the text holds no "=". Names keep their letter
// case (DKIM tag names are case-sensitive).
std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text);

// Whether a header pair is a DKIM-Signature field: the name, trimmed, equals
// "dkim-signature" ignoring ASCII case; the value is not looked at.
bool is_dkim_signature_header(const std::pair<std::string, std::string>& header);

}  // namespace bjw
