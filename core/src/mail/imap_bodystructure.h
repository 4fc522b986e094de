#pragma once
// The BODYSTRUCTURE answer of a FETCH as a tree, and the attachment list read
// from it for the headers-only message record.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/imap_reader.h"
#include "mail/mail_message.h"
#include "mail/mime.h"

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

// Servers cut a longer section name than this when they echo it (Cyrus past
// about 93 characters), and the answer then names no section asked for.
inline constexpr std::size_t kMaxSectionChars = 80;

// The sections that hold the parts' own header fields, to be fetched with
// BODY.PEEK[...] beside the BODYSTRUCTURE: "n.MIME" for every part below the
// root (multiparts and attached messages included), "n.HEADER" for the top of
// an attached message. The root's fields are the message's header block.
// Parts below a root that is itself a message/rfc822 have none (their
// numbering is the server's own); they keep the server's reading. So do parts
// below mime::kMaxDepth (the parsed message's depth rule; the root is 0) and
// parts whose section name is longer than kMaxSectionChars.
std::vector<std::string> part_header_sections(const BodyStructure& root);

// Some part lies below mime::kMaxDepth or has a section name too long to ask
// for: the message is past the parser's limits, on IMAP as on POP3.
bool past_depth_rule(const BodyStructure& root);

// The header fields of a section as fetched (mime::header_block_fields), or
// null when there are none; the key "" is the message's header block. Sections
// are named in upper case, as part_header_sections gives them.
using PartFieldsLookup = std::function<const mime::RawFields*(std::string_view section)>;

// The listed attachments in depth-first order, each part's names read with
// mime::read_part_names from its own fields where `fields_of` has them (every
// Content-Type and Content-Disposition field, as the parsed message reads
// them), else from the server's reading of them (the BODYSTRUCTURE parameters,
// through mime::file_names_of: RFC 2231, RFC 2047). A part that names a file
// or is marked "attachment" is listed ("unbenannt" when it names none):
// single parts, multiparts (which are walked all the same) and attached
// messages (whose parts follow them). Texts are valid UTF-8.
std::vector<MailAttachment> collect_bodystructure_attachments(const BodyStructure& root,
                                                              const PartFieldsLookup& fields_of = {});

}  // namespace bjw
