#pragma once
// The in-memory record of a fetched mail, in its headers-only or full form:
// plain data, built by the mail library and read by the checks. A MailMessage
// owns all its texts; copies share nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bjw {

// The body checks of the stage-2 pass examine the first kBodyCheckPrefix bytes
// of the text body and of the HTML body (cut back to a whole UTF-8 sequence):
// their cost stays flat on huge bodies. Links, addresses and wording past it
// are not examined.
inline constexpr std::size_t kBodyCheckPrefix = 1u << 20;

struct MailAttachment {
  std::string file_name;  // "unbenannt" when the part names none; the name it is shown and saved under
  std::string content_type;
  std::uint64_t size_bytes = 0;
  // The other file names the part carries (a second "filename", a "name"
  // beside it, another Content-Disposition or Content-Type field), decoded
  // alike: another mail program may save it under one of them, so the checks
  // rate these too.
  std::vector<std::string> other_names;
  // What the part's bytes are by their content (libmagic), as a file ending
  // ("exe", "html"); empty where unknown or where the bytes were not read
  // (an IMAP listing).
  std::string content_extension;
  // The files inside a TNEF part (winmail.dat), each as an attachment of its
  // own, rated like any other.
  std::vector<MailAttachment> inner;
  bool operator==(const MailAttachment&) const = default;
};

// A link of an HTML part that its text rendering keeps: bytes [start, end) of
// the text show the link's text, `href` is its target as written (entities
// decoded, not checked).
struct TextLink {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string href;
  bool operator==(const TextLink&) const = default;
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
  // The message has no HTML part: body_html is the start of its text body
  // rendered as HTML for the checks (at least kBodyCheckPrefix bytes of it when
  // the text is longer), not a part of the message.
  bool body_html_from_text = false;
  // The message has no text part: body_text is its HTML part rendered as text,
  // and these are that HTML's links in it, in order (the content view keeps
  // their targets; the checks read the HTML itself).
  std::vector<TextLink> body_text_links;
  // The message was past the parser's limits (header lines, boundaries, size,
  // nesting): the record holds what could be read, and parts may be missing.
  bool past_parser_limits = false;
  // With past_parser_limits: the server's answer for this message could not
  // be read (a header block the parser rejects, an item the reader could not
  // take); the record holds its id and what else was readable.
  bool unreadable = false;
  // Mail readers can see other parts in it: a part with more than one
  // Content-Type field, or a boundary outside RFC 2045's grammar
  // ("boundary=b1 (x)"), which one reader takes and another does not.
  bool ambiguous_parts = false;
  // With ambiguous_parts, on IMAP: the message could not be fetched whole for
  // its other readings (past the message cap, refused by the server), so only
  // the server's reading of its parts is in `attachments`.
  bool not_read_whole = false;
  // A headers-only form built without the part structure (a POP3 listing):
  // `attachments` is empty because nothing told what the message holds.
  bool parts_unknown = false;
  // With parts_unknown: the header announced parts, but the message was too
  // large for the scan to fetch it whole for them.
  bool parts_too_large = false;
  bool operator==(const MailMessage&) const = default;
};

}  // namespace bjw
