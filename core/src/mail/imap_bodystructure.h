#pragma once
// The BODYSTRUCTURE answer of a FETCH as a tree, and the attachment list read
// from it for the headers-only message record.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/imap_reader.h"
#include "mail/mail_message.h"

namespace bjw {

struct BodyStructure {
  enum class Kind { single, message, multipart };
  using Params = std::vector<std::pair<std::string, std::string>>;
  Kind kind = Kind::single;
  std::string type;     // single and message parts, as the server sent it
  std::string subtype;  // also the multipart subtype
  Params params;        // Content-Type parameters
  std::optional<std::string> disposition;  // Content-Disposition type
  Params disposition_params;
  std::uint64_t size = 0;               // octets in the transfer encoding
  std::vector<BodyStructure> children;  // multipart: the parts; message: the message inside
  bool incomplete = false;              // a part below was cut at the reader's nesting cap
};

// Reads a BODYSTRUCTURE value leniently: missing or odd extension fields are
// left empty. None when the value is not a body structure at all. Depth is
// bounded by the reader's nesting cap; a part cut there marks its ancestors
// `incomplete`.
std::optional<BodyStructure> parse_bodystructure(const ImapValue& value);

// The listed attachments in depth-first order: a single part with a
// "filename" disposition parameter, else a "name" Content-Type parameter, else
// an "attachment" disposition ("unbenannt"); names compared without ASCII case,
// the first match is the file name, the others are `other_names`. Parameter
// values are decoded as in the parsed message (mime::file_names_of: RFC 2231,
// RFC 2047). Multiparts and encapsulated messages are walked, not listed.
// Texts are valid UTF-8.
std::vector<MailAttachment> collect_bodystructure_attachments(const BodyStructure& root);

}  // namespace bjw
