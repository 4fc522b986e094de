#include "mail/imap_bodystructure.h"

#include "mail/mime.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const std::string& text_of(const ImapValue& v) {
  static const std::string empty;
  return v.is_text() ? v.text : empty;
}

BodyStructure::Params params_of(const ImapValue& v) {
  BodyStructure::Params out;
  if (v.kind != ImapValue::Kind::list) return out;
  for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
    out.emplace_back(text_of(v.items[i]), text_of(v.items[i + 1]));
  }
  return out;
}

// ("attachment" ("filename" "a.pdf")) or NIL
void read_disposition(const std::vector<ImapValue>& items, std::size_t at, BodyStructure& part) {
  if (at >= items.size() || items[at].kind != ImapValue::Kind::list || items[at].items.empty()) return;
  const auto& d = items[at].items;
  if (!d[0].is_text()) return;
  part.disposition = d[0].text;
  if (d.size() > 1) part.disposition_params = params_of(d[1]);
}

void walk(const BodyStructure& part, std::vector<MailAttachment>& out) {
  if (part.kind != BodyStructure::Kind::single) {
    for (const auto& child : part.children) walk(child, out);
    return;
  }
  // Servers pass parameters on undecoded ("filename*" with its charset and
  // percent-encoding, continuations, encoded words): GMime reads them as it
  // reads the parsed message's, so both forms give the part the same names.
  std::vector<std::string> names = mime::file_names_of(part.disposition_params, part.params);
  if (names.empty() && part.disposition && equals_ignore_ascii_case(*part.disposition, "attachment"))
    names.emplace_back("unbenannt");
  if (names.empty()) return;
  MailAttachment& attachment =
      out.emplace_back(std::move(names.front()), make_valid_utf8(part.type + "/" + part.subtype), part.size);
  attachment.other_names.assign(std::make_move_iterator(names.begin() + 1), std::make_move_iterator(names.end()));
}

}  // namespace

std::optional<BodyStructure> parse_bodystructure(const ImapValue& value) {
  if (value.kind != ImapValue::Kind::list || value.items.empty()) return std::nullopt;
  const auto& items = value.items;
  BodyStructure part;
  if (items[0].kind == ImapValue::Kind::list) {
    part.kind = BodyStructure::Kind::multipart;
    std::size_t i = 0;
    for (; i < items.size() && (items[i].kind == ImapValue::Kind::list || items[i].kind == ImapValue::Kind::truncated);
         ++i) {
      if (items[i].kind == ImapValue::Kind::truncated) part.incomplete = true;
      if (auto child = parse_bodystructure(items[i])) {
        part.incomplete = part.incomplete || child->incomplete;
        part.children.push_back(std::move(*child));
      }
    }
    if (i < items.size()) part.subtype = text_of(items[i]);
    read_disposition(items, i + 2, part);
    return part;
  }
  if (items[0].kind == ImapValue::Kind::truncated) {
    part.kind = BodyStructure::Kind::multipart;
    part.incomplete = true;
    return part;
  }
  if (items.size() < 7 || !items[0].is_text()) return std::nullopt;
  part.type = items[0].text;
  part.subtype = text_of(items[1]);
  part.params = params_of(items[2]);
  if (auto n = parse_imap_number(text_of(items[6]))) part.size = *n;
  std::size_t disposition_at = 8;  // basic: md5 at 7
  if (equals_ignore_ascii_case(part.type, "text")) {
    disposition_at = 9;  // lines at 7, md5 at 8
  } else if (equals_ignore_ascii_case(part.type, "message") && equals_ignore_ascii_case(part.subtype, "rfc822") &&
             items.size() > 8 &&
             (items[8].kind == ImapValue::Kind::list || items[8].kind == ImapValue::Kind::truncated)) {
    part.kind = BodyStructure::Kind::message;
    part.incomplete = items[8].kind == ImapValue::Kind::truncated;
    if (auto inner = parse_bodystructure(items[8])) {
      part.incomplete = part.incomplete || inner->incomplete;
      part.children.push_back(std::move(*inner));
    }
    disposition_at = 11;  // envelope 7, body 8, lines 9, md5 10
  }
  read_disposition(items, disposition_at, part);
  return part;
}

std::vector<MailAttachment> collect_bodystructure_attachments(const BodyStructure& root) {
  std::vector<MailAttachment> out;
  walk(root, out);
  return out;
}

}  // namespace bjw
