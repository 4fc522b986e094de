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

std::string child_path(const std::string& path, std::size_t index) {
  return (path.empty() ? "" : path + ".") + std::to_string(index + 1);
}

// Visits every part with the section of its own header fields ("" for the
// message's header block, none where it is unknown) and its depth (the root
// 0; counted as the parsed message counts it).
template <class Visit>
void visit_parts(const BodyStructure& part, const std::string& path, const std::optional<std::string>& fields,
                 int depth, const Visit& visit) {
  visit(part, fields, depth);
  if (part.kind == BodyStructure::Kind::multipart) {
    for (std::size_t i = 0; i < part.children.size(); ++i) {
      const std::string child = child_path(path, i);
      visit_parts(part.children[i], child, fields ? std::optional(child + ".MIME") : std::nullopt, depth + 1, visit);
    }
  } else if (part.kind == BodyStructure::Kind::message && !part.children.empty()) {
    const BodyStructure& inner = part.children.front();
    // The top of the message inside: its header is "n.HEADER"; a multipart
    // there numbers its parts from n, any other body is n.1.
    const bool known = fields && !path.empty();
    const std::string inner_path = inner.kind == BodyStructure::Kind::multipart ? path : path + ".1";
    visit_parts(inner, inner_path, known ? std::optional(path + ".HEADER") : std::nullopt, depth + 1, visit);
  }
}

template <class Visit>
void visit_parts(const BodyStructure& root, const Visit& visit) {
  visit_parts(root, "", std::optional<std::string>(""), 0, visit);
}

// A part whose own fields are asked for: within the depth and the name length.
bool asked_for(const std::optional<std::string>& section, int depth) {
  return section && !section->empty() && depth <= mime::kMaxDepth && section->size() <= kMaxSectionChars;
}

mime::PartNames server_reading(const BodyStructure& part) {
  mime::PartNames names;
  names.names = mime::file_names_of(part.disposition_params, part.params);
  names.attachment = part.disposition && equals_ignore_ascii_case(*part.disposition, "attachment");
  return names;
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

std::vector<std::string> part_header_sections(const BodyStructure& root) {
  std::vector<std::string> sections;
  visit_parts(root, [&](const BodyStructure&, const std::optional<std::string>& at, int depth) {
    if (asked_for(at, depth)) sections.push_back(*at);
  });
  return sections;
}

bool past_depth_rule(const BodyStructure& root) {
  bool past = false;
  visit_parts(root, [&](const BodyStructure&, const std::optional<std::string>& at, int depth) {
    past = past || depth > mime::kMaxDepth || (at && !at->empty() && !asked_for(at, depth));
  });
  return past;
}

std::vector<MailAttachment> collect_bodystructure_attachments(const BodyStructure& root,
                                                              const PartFieldsLookup& fields_of) {
  std::vector<MailAttachment> out;
  visit_parts(root, [&](const BodyStructure& part, const std::optional<std::string>& at, int) {
    const mime::RawFields* fields = at && fields_of ? fields_of(*at) : nullptr;
    mime::PartNames names = fields != nullptr ? mime::read_part_names(*fields) : server_reading(part);
    if (names.names.empty() && !names.attachment) return;
    if (names.names.empty()) names.names.emplace_back("unbenannt");
    const std::string type = part.kind == BodyStructure::Kind::multipart ? "multipart/" + part.subtype
                                                                           : part.type + "/" + part.subtype;
    MailAttachment& attachment = out.emplace_back(std::move(names.names.front()), make_valid_utf8(type), part.size);
    attachment.other_names.assign(std::make_move_iterator(names.names.begin() + 1),
                                  std::make_move_iterator(names.names.end()));
  });
  return out;
}

}  // namespace bjw
