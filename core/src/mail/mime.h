#pragma once
// The GMime 3 layer under the message builders: parsing with size and
// structure caps, the one walk that sorts a message's parts into text bodies,
// HTML bodies and attachments, decoding of part content, and the two body
// conversions. Texts handed out are valid UTF-8. Every function may be called
// from any thread at once; GMime is initialised once on first use.
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mail_message.h"

namespace bjw::mime {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using MessagePtr = std::unique_ptr<GMimeMessage, Unref>;

// Caps on what is handed to GMime, whose object trees grow with the number of
// header lines, address lists and parts far beyond the input size. Header
// lines are counted in header sections only: the top-level block and the
// lines after a "--" line up to the next empty line.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxHeaderLines = 50'000;  // lines that look like "Name:"
inline constexpr std::size_t kMaxHeaderBytes = 2u << 20;  // bytes of such fields, continuations included
inline constexpr std::size_t kMaxBoundaryLines = 10'000;  // lines starting with "--", anywhere
inline constexpr int kMaxDepth = 32;                      // nesting of multiparts sorted into bodies

// The raw bytes parsed with GMime's default settings; none when GMime rejects
// them. Input past a cap above is cut at the start of the line that crosses
// it and the part before is parsed; `cut` (when given) tells whether that
// happened. The result owns its tree but reads `raw` in place, which must
// outlive it.
MessagePtr parse_message(std::string_view raw, bool* cut = nullptr);

// The message's parts, borrowed from it, each list in message order. Leaves
// below kMaxDepth multiparts are listed as attachments, never as bodies. Every
// multipart is walked (one that names a file or is marked "attachment" is
// listed as well); an attached message (message/rfc822) is listed and then
// walked in turn, its parts listed right after it by the same rules, except
// that its own text bodies stay inside it. A part counts as named or as an
// attachment when any of its fields says so (part_names).
struct PartLists {
  std::vector<GMimeObject*> text_bodies;  // inline text/plain of the message itself
  std::vector<GMimeObject*> html_bodies;  // inline text/html of the message itself
  std::vector<GMimeObject*> attachments;  // every other leaf, attached messages and what they hold, parts with a file name
  std::vector<GMimeObject*> too_deep;     // the attachments that lie below kMaxDepth
  bool past_depth = false;                // some part lies below kMaxDepth
};
PartLists collect_parts(GMimeMessage* message);

// One part's header fields as (name, raw value) pairs, in the order they stand.
using RawFields = std::vector<std::pair<std::string, std::string>>;
// The fields of a part as GMime keeps them, repeated fields included (GMime's
// own reading of a repeated Content-Type or Content-Disposition is the last).
RawFields part_fields(GMimeObject* part);

// What any reader can take for a part's file name: the "filename" parameters
// of every Content-Disposition field and the "name" parameters of every
// Content-Type field (a reader may take the first field or the last, the
// plain parameter or its RFC 2231 form), decoded as GMime decodes them
// (RFC 2231 continuations, charsets and percent-encoding; RFC 2047 words),
// each text once. The shown name comes first: the first "filename" of the
// last Content-Disposition, else the first "name" of the last Content-Type
// (GMime's own reading), else the first name of any field.
struct PartNames {
  std::vector<std::string> names;  // empty when no field names a file
  bool attachment = false;         // some Content-Disposition field's type is "attachment"
  // Some Content-Type field announces parts: a multipart other than
  // multipart/alternative, or a message/rfc822.
  bool announces_parts = false;
};
PartNames read_part_names(const RawFields& fields);
// The fields of a header block as fetched on its own (a message's header, an
// IMAP "n.MIME" or "n.HEADER" section), read by GMime as it reads them inside
// the whole message; empty when GMime rejects the block.
RawFields header_block_fields(std::string_view block);
// The top-level fields of a parsed message, as header_block_fields gives them.
RawFields top_level_fields(GMimeMessage* message);

// A part's fields that readers can take differently: more than one
// Content-Type field, or a multipart boundary that is neither quoted nor a
// token followed by ";" or the end ("boundary=b1 (x)").
bool ambiguous_fields(const RawFields& fields);
// ambiguous_fields for the message's own fields or any of its parts'.
bool ambiguous_parts(GMimeMessage* message);

// The second reading of a message whose parts readers see otherwise
// (ambiguous_parts): the one a server's parser makes, where a part's first
// Content-Type field decides and a boundary is the RFC 2045 token it starts
// with ("boundary=b1 (x)" is "b1"); nesting to the same caps. GMime has no
// option for either, so this is GMime's own parse of a copy of the bytes in
// which, from the top down, each part's later Content-Type fields are renamed
// and the text after its boundary token blanked, in place and of the same
// length: every offset stays, so a part of both readings is known by where its
// fields stand. What an edited part holds is read in the next round; after
// kMaxRereads rounds, or where an edit cannot be made, `cut` is set.
inline constexpr int kMaxRereads = 8;
struct SecondReading {
  std::string bytes;   // the edited copy, which `message` reads in place
  MessagePtr message;  // null when GMime rejects it
  bool cut = false;    // past a cap of parse_message or of the rounds
};
std::unique_ptr<SecondReading> first_field_reading(std::string_view raw);

// The attachment parts of a message's readings, each part once: those of
// `first` (collect_parts of the message), then those of collect_parts(second)
// (when given) whose fields stand where none of the first reading's do.
struct ReadingParts {
  std::vector<GMimeObject*> attachments;
  std::vector<GMimeObject*> too_deep;  // the attachments that lie below kMaxDepth
  bool past_depth = false;             // in either reading
};
ReadingParts reading_parts(PartLists first, GMimeMessage* second = nullptr);
PartNames part_names(GMimeObject* part);

// The "filename" parameters of one Content-Disposition, then the "name"
// parameters of one Content-Type, as GMime decodes them, each text once.
std::vector<std::string> file_names_of(GMimeParamList* disposition_params, GMimeParamList* type_params);

// file_names_of for parameters given as (name, value) pairs, as an IMAP server
// lists them in a BODYSTRUCTURE answer, undecoded: they are written into a
// Content-Disposition and a Content-Type field and read back by GMime, so that
// a listing names a part as the parsed message does.
using ParamPairs = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> file_names_of(const ParamPairs& disposition_params, const ParamPairs& type_params);

// The shown name of part_names; a part without one is "unbenannt" with the
// ending its bytes say (`content`, its decoded bytes: "unbenannt.exe").
std::string attachment_file_name(GMimeObject* part, std::string_view content);

// What bytes are by their content (libmagic, the first 256 KiB), as a file
// ending ("exe", "html", "pdf"); empty when libmagic names no type of
// mail/data/content_types.inc. Thread-safe; never fails.
std::string content_extension(std::string_view bytes);

// A part's decoded content: for a leaf its transfer-decoded bytes, for an
// attached message its text, for a multipart nothing. Written to `out` when
// given; the result is the length in either case.
std::size_t write_content(GMimeObject* part, std::string* out);

// A text part's content decoded to UTF-8 by its charset (undeclared 8-bit text
// is guessed from GMime's fallback charsets; bad sequences become U+FFFD).
std::string decoded_text(GMimeObject* part);

// GMime's value of a header or parameter as valid UTF-8; empty for null.
std::string to_utf8(const char* text);

// A readable plain-text rendering of HTML: tags dropped, script and style
// skipped, entities decoded, block elements as line breaks. `links`, when
// given, gets each link (an "a" with an href and some text) as the bytes of
// the text that show it and its href; a link ends at the next "a" tag.
std::string html_to_text(std::string_view html, std::vector<TextLink>* links = nullptr);
// Plain text as HTML: markup characters escaped, line ends as <br>.
std::string text_to_html(std::string_view text);

}  // namespace bjw::mime

namespace bjw {

// What both message builders take from the top-level header block.
struct MessageFields {
  std::string from_address;
  std::string subject;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> from_name;
  std::optional<std::int64_t> received_at;
};

// From, Subject and Date each from the last field of that name: the first
// mailbox of From (inside groups too), the decoded Subject, the Date as UTC
// seconds (none when that last Date is no date). Never fails.
MessageFields extract_message_fields(GMimeMessage* message);

// The top-level fields in message order: the name in its standard form for
// well-known fields, else as written; the raw value trimmed of white space,
// folding kept. Fields that are not valid UTF-8 are left out.
std::vector<std::pair<std::string, std::string>> collect_raw_headers(GMimeMessage* message);

// One entry per attachment part, in the order of mime::reading_parts: the
// shown name of mime::part_names ("unbenannt" when none) and the part's other
// names, the type ("application/octet-stream" without a
// Content-Type, and for a part below the depth cap) and the decoded size.
// `*files_left_out` says whether a winmail.dat held more files than were read.
std::vector<MailAttachment> collect_attachment_infos(mime::ReadingParts parts, bool* files_left_out);

}  // namespace bjw
