#include "mail/mail_message.h"

#include "mail/mime.h"
#include "mail/tnef.h"
#include "text/unicode.h"

namespace bjw {
namespace {

MailMessage message_with_fields(std::string_view id, GMimeMessage* parsed) {
  MessageFields fields = extract_message_fields(parsed);
  MailMessage message;
  message.received_at = fields.received_at;
  message.id = std::string(id);
  message.from_address = std::move(fields.from_address);
  message.subject = std::move(fields.subject);
  message.headers = std::move(fields.headers);
  message.from_name = std::move(fields.from_name);
  return message;
}

// A message's readings: GMime's, and where readers see other parts the
// second one (mime::first_field_reading), so that every reading is rated and
// each part of either can be shown and saved under one index.
struct Readings {
  mime::MessagePtr first;
  std::unique_ptr<mime::SecondReading> second;
  bool cut = false;  // either past a cap
  // The attachment parts of both, after `of_first` (collect_parts of the first).
  mime::ReadingParts parts(mime::PartLists of_first) const {
    return mime::reading_parts(std::move(of_first), second ? second->message.get() : nullptr);
  }
};

Readings readings_of(std::string_view raw) {
  Readings readings;
  readings.first = mime::parse_message(raw, &readings.cut);
  if (readings.first && mime::ambiguous_parts(readings.first.get())) {
    readings.second = mime::first_field_reading(raw);
    readings.cut = readings.cut || readings.second->cut;
  }
  return readings;
}

}  // namespace

std::string message_id_field(const MailMessage& message) {
  std::string id;
  for (const auto& [name, value] : message.headers)
    if (equals_ignore_ascii_case(name, "Message-ID")) id = value;
  return id;
}

MailMessage unreadable_mail_message(std::string_view id) {
  MailMessage message;
  message.id = std::string(id);
  message.past_parser_limits = true;
  message.unreadable = true;
  return message;
}

std::optional<MailMessage> mail_message_from_headers(std::string_view id, std::string_view header_block,
                                                     std::vector<MailAttachment> attachments) {
  return mail_message_from_header_fields(id, header_block, [&](const HeaderFields&) { return std::move(attachments); });
}

std::optional<MailMessage> mail_message_from_header_fields(
    std::string_view id, std::string_view header_block,
    const std::function<std::vector<MailAttachment>(const HeaderFields&)>& attachments_of) {
  bool cut = false;
  const mime::MessagePtr parsed = mime::parse_message(header_block, &cut);
  if (!parsed) return cut ? std::optional(unreadable_mail_message(id)) : std::nullopt;
  MailMessage message = message_with_fields(id, parsed.get());
  const mime::RawFields top = mime::top_level_fields(parsed.get());
  message.attachments = attachments_of(top);
  message.ambiguous_parts = mime::ambiguous_fields(top);
  message.past_parser_limits = cut;
  return message;
}

std::optional<MailMessage> mail_message_from_raw(std::string_view id, std::string_view raw) {
  const Readings readings = readings_of(raw);
  GMimeMessage* parsed = readings.first.get();
  if (parsed == nullptr) return readings.cut ? std::optional(unreadable_mail_message(id)) : std::nullopt;
  MailMessage message = message_with_fields(id, parsed);
  mime::PartLists parts = mime::collect_parts(parsed);
  if (!parts.text_bodies.empty()) {
    message.body_text = mime::decoded_text(parts.text_bodies.front());
  } else if (!parts.html_bodies.empty()) {
    message.body_text = mime::html_to_text(mime::decoded_text(parts.html_bodies.front()), &message.body_text_links);
  }
  if (!parts.html_bodies.empty()) {
    message.body_html = mime::decoded_text(parts.html_bodies.front());
  } else if (!parts.text_bodies.empty()) {
    // Rendered for the checks only, which read its first kBodyCheckPrefix bytes:
    // a longer text is rendered as far as needed for those bytes to come out as
    // in the whole rendering (each byte gives at least one; the cut may go back
    // three bytes to a whole character, and a fourth keeps the byte after them).
    message.body_html = mime::text_to_html(utf8_prefix(message.body_text, kBodyCheckPrefix + 4));
    message.body_html_from_text = true;
  }
  mime::ReadingParts attachments = readings.parts(std::move(parts));
  const bool past_depth = attachments.past_depth;
  bool files_left_out = false;
  message.attachments = collect_attachment_infos(std::move(attachments), &files_left_out);
  message.past_parser_limits = readings.cut || past_depth || files_left_out;
  message.ambiguous_parts = readings.second != nullptr;
  return message;
}

std::string shown_file_name(std::string_view file_name) { return without_bidi_controls(file_name); }

std::string proposed_save_name(std::string_view file_name) {
  std::string out;
  for (const char32_t c : code_points(shown_file_name(file_name))) {
    if (is_control(c)) continue;
    if (c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('_');
      continue;
    }
    append_utf8(out, c);
  }
  if (out.empty() || out == "." || out == "..") return "unbenannt";
  return out;
}

bool named_alike(const MailAttachment& a, const MailAttachment& b) {
  if (a.other_names != b.other_names) return false;
  if (a.file_name == b.file_name) return true;
  const auto nameless = [](const MailAttachment& x) {
    return x.file_name == "unbenannt" || x.file_name == "unbenannt." + x.content_extension;
  };
  return nameless(a) && nameless(b);
}

std::optional<std::pair<std::string, std::string>> attachment_by_index(std::string_view raw, std::size_t index) {
  const Readings readings = readings_of(raw);
  if (!readings.first) return std::nullopt;
  const std::vector<GMimeObject*> parts = readings.parts(mime::collect_parts(readings.first.get())).attachments;
  if (index >= parts.size()) return std::nullopt;
  std::pair<std::string, std::string> result;
  mime::write_content(parts[index], &result.second);
  result.first = mime::attachment_file_name(parts[index], result.second);
  return result;
}

std::size_t inner_file_index(const MailMessage& message, InnerFileRef ref) {
  std::size_t index = message.attachments.size() + ref.file;
  for (std::size_t part = 0; part < ref.part && part < message.attachments.size(); ++part)
    index += message.attachments[part].inner.size();
  return index;
}

std::optional<InnerFileRef> inner_file_at(const MailMessage& message, std::size_t index) {
  if (index < message.attachments.size()) return std::nullopt;
  std::size_t rest = index - message.attachments.size();
  for (std::size_t part = 0; part < message.attachments.size(); ++part) {
    const std::size_t files = message.attachments[part].inner.size();
    if (rest < files) return InnerFileRef{part, rest};
    rest -= files;
  }
  return std::nullopt;
}

std::optional<std::string> inner_file_content(std::string_view raw, InnerFileRef ref) {
  const auto part = attachment_by_index(raw, ref.part);
  if (!part) return std::nullopt;
  std::vector<TnefFile> files = tnef_files(part->second);
  if (ref.file >= files.size()) return std::nullopt;
  return std::move(files[ref.file].content);
}

}  // namespace bjw
