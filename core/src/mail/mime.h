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
// below kMaxDepth multiparts are listed as attachments, never as bodies.
struct PartLists {
  std::vector<GMimeObject*> text_bodies;  // inline text/plain
  std::vector<GMimeObject*> html_bodies;  // inline text/html
  std::vector<GMimeObject*> attachments;  // every other leaf, attached messages, parts with a file name
  std::vector<GMimeObject*> too_deep;     // the attachments that lie below kMaxDepth
  bool past_depth = false;                // some part lies below kMaxDepth
};
PartLists collect_parts(GMimeMessage* message);

// Every file name that a part's parameters carry, as GMime decodes them (RFC
// 2231 continuations, charsets and percent-encoding; RFC 2047 words): the
// "filename" parameters of Content-Disposition, then the "name" parameters of
// Content-Type, in order, each text once. The first is the one the part is
// shown and saved under; empty when the part names no file.
std::vector<std::string> file_names_of(GMimeParamList* disposition_params, GMimeParamList* type_params);
std::vector<std::string> attachment_file_names(GMimeObject* part);

// file_names_of for parameters given as (name, value) pairs, as an IMAP server
// lists them in a BODYSTRUCTURE answer, undecoded: they are written into a
// Content-Disposition and a Content-Type field and read back by GMime, so that
// a listing names a part as the parsed message does.
using ParamPairs = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> file_names_of(const ParamPairs& disposition_params, const ParamPairs& type_params);

// The first of attachment_file_names, else "unbenannt".
std::string attachment_file_name(GMimeObject* part);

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

// One entry per attachment part, in the order of mime::collect_parts: the
// file name ("filename" of Content-Disposition, else "name" of Content-Type,
// else "unbenannt") and the part's other names (mime::attachment_file_names), the type ("application/octet-stream" without a
// Content-Type, and for a part below the depth cap) and the decoded size.
std::vector<MailAttachment> collect_attachment_infos(GMimeMessage* message);

}  // namespace bjw
