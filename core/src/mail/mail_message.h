#pragma once
// The mail parser's two forms of a fetched mail (see records/mail_message.h)
// and the attachment read of a stored raw message.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/mail_message.h"

namespace bjw {

// The headers-only form: the header block parsed as a whole message (a block
// without a body is a message with an empty body); empty body_text, no
// body_html, the given attachments. None when the parser rejects the block.
std::optional<MailMessage> mail_message_from_headers(std::string_view id, std::string_view header_block,
                                                     std::vector<MailAttachment> attachments);
// The same with the attachments made from the block's own fields (name, raw
// value, in order; mime::top_level_fields) of the same parse: the block is
// parsed once for both. `attachments_of` is not called for a block the parser rejects.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;
std::optional<MailMessage> mail_message_from_header_fields(
    std::string_view id, std::string_view header_block,
    const std::function<std::vector<MailAttachment>(const HeaderFields&)>& attachments_of);

// The full form: the raw message parsed once; the first text body (or the
// first HTML body rendered as text), the first HTML body (or the start of the
// text body rendered as HTML, see body_html_from_text), the attachment parts. None when the parser rejects the
// message. Where readers see other parts (`ambiguous_parts`) it is parsed a
// second time as a server reads it (mime::first_field_reading), and the
// attachments are those of both readings (mime::reading_parts). A message past the parser's caps on size (64 MiB), header lines,
// parts or nesting is read as far as they allow and marked
// `past_parser_limits`, in both forms.
std::optional<MailMessage> mail_message_from_raw(std::string_view id, std::string_view raw);

// The message's Message-ID field as the sender wrote it (the last one), "" for none.
std::string message_id_field(const MailMessage& message);

// The record of a message that could not be read at all: only its id, marked
// `past_parser_limits` and `unreadable`, so it is still rated, shown and deletable.
MailMessage unreadable_mail_message(std::string_view id);

// An attachment's name as shown to the user: its file name without bidi
// controls, which only reorder what is drawn ("rechnung\u202Efdp.exe" reads
// "rechnungexe.pdf"). The attachments check names it the same way.
std::string shown_file_name(std::string_view file_name);

// The name the save dialog proposes: the shown name without control
// characters, with "/" and the characters other systems refuse in a file name
// (\ : * ? " < > |) as "_"; "unbenannt" for an empty name, "." and "..".
std::string proposed_save_name(std::string_view file_name);

// Whether two readings name a part alike: the same file name and other
// names, or both nameless (one reading's "unbenannt" with the type its bytes
// give, "unbenannt.exe", is the other's "unbenannt").
bool named_alike(const MailAttachment& a, const MailAttachment& b);

// The file name and decoded content of the attachment at `index` of the full
// form's list (an attached message gives its text, a multipart nothing; the
// parts of both readings of an ambiguous message, as that list has them). None
// when the parser rejects the message or there is no such attachment.
std::optional<std::pair<std::string, std::string>> attachment_by_index(std::string_view raw, std::size_t index);

// The files inside the message's TNEF parts (MailAttachment::inner) as the
// view and the save number them: after the message's own attachments, part
// by part in order, each part's files in order. `inner_file_at` answers the
// file an index names, none for one of the message's own parts or past the
// last file.
struct InnerFileRef {
  std::size_t part = 0;  // index into `attachments`
  std::size_t file = 0;  // index into that part's `inner`
};
std::size_t inner_file_index(const MailMessage& message, InnerFileRef ref);
std::optional<InnerFileRef> inner_file_at(const MailMessage& message, std::size_t index);

// The bytes of one such file, read from the raw message as the parser read
// it (the part's decoded content, opened as TNEF). None where there is no
// such part or file.
std::optional<std::string> inner_file_content(std::string_view raw, InnerFileRef ref);

}  // namespace bjw
