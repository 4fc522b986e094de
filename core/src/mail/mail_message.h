#pragma once
// The in-memory record of a fetched mail, in its headers-only or full form.
// A MailMessage owns all its texts; copies share nothing.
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
  bool operator==(const MailMessage&) const = default;
};

// One "name=value" tag (as in a DKIM-Signature) split at its first "=": the name
// trimmed of Unicode white space at both ends, the value with every white-space
// character removed. None when the text holds no "=". Names keep their letter
// case (DKIM tag names are case-sensitive).
std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text);

// Whether a header pair is a DKIM-Signature field: the name, trimmed, equals
// "dkim-signature" ignoring ASCII case; the value is not looked at.
bool is_dkim_signature_header(const std::pair<std::string, std::string>& header);

}  // namespace bjw
