#include "mail/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include <magic.h>

#include "mail/tnef.h"
#include "text/unicode.h"

namespace bjw::mime {
namespace {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

using StreamPtr = std::unique_ptr<GMimeStream, Unref>;

// A line GMime would take for the start of a header field: printable ASCII up
// to a colon, no white space.
bool looks_like_field(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0;
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return false;
}

// The length of the longest prefix of whole lines within the caps: all of
// `raw` when it keeps to them.
std::size_t readable_prefix(std::string_view raw) {
  std::size_t header_lines = 0, header_bytes = 0, boundary_lines = 0;
  bool in_header = true;  // the top-level block, or the block after a "--" line
  bool in_field = false;
  for (std::size_t pos = 0; pos < raw.size();) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    if (end >= kMaxMessageBytes) return pos;
    const std::string_view line = raw.substr(pos, end - pos);
    if (line.starts_with("--")) {
      ++boundary_lines;
      in_header = true;
      in_field = false;
    } else if (line.empty() || line == "\r") {
      in_header = in_field = false;
    } else if (!in_header) {
    } else if (line[0] == ' ' || line[0] == '\t') {
      if (in_field) header_bytes += line.size();
    } else if (looks_like_field(line)) {
      in_field = true;
      ++header_lines;
      header_bytes += line.size();
    } else {
      in_field = false;
    }
    if (header_lines > kMaxHeaderLines || header_bytes > kMaxHeaderBytes || boundary_lines > kMaxBoundaryLines) {
      return pos;
    }
    pos = end + 1;
  }
  return raw.size();
}

// A write-only stream that appends to a string: content is decoded straight
// into the string that keeps it, instead of into GMime's growing byte array
// and then copied out.
struct StringSink {
  GMimeStream parent;
  std::string* out;
};

ssize_t sink_write(GMimeStream* stream, const char* buf, size_t len) {
  try {
    reinterpret_cast<StringSink*>(stream)->out->append(buf, len);
  } catch (const std::exception&) {
    return -1;
  }
  return static_cast<ssize_t>(len);
}

int sink_done(GMimeStream*) { return 0; }

GType string_sink_type() {
  static const GType type = g_type_register_static_simple(
      GMIME_TYPE_STREAM, "BjwStringSink", sizeof(GMimeStreamClass),
      [](gpointer klass, gpointer) {
        auto* stream_class = static_cast<GMimeStreamClass*>(klass);
        stream_class->write = sink_write;
        stream_class->flush = sink_done;
        stream_class->close = sink_done;
      },
      sizeof(StringSink), nullptr, GTypeFlags{});
  return type;
}

// Writes to `out`, which must outlive the stream.
StreamPtr string_sink(std::string* out) {
  auto* sink = static_cast<StringSink*>(g_object_new(string_sink_type(), nullptr));
  g_mime_stream_construct(&sink->parent, 0, -1);
  sink->out = out;
  return StreamPtr(&sink->parent);
}

// Room for a leaf's decoded content, from the length of its encoded form:
// reserved, not touched, so a generous guess costs no memory.
void reserve_decoded(GMimeDataWrapper* content, bool converted, std::string& out) {
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  const gint64 encoded = source != nullptr ? g_mime_stream_length(source) : -1;
  if (encoded <= 0) return;
  auto size = static_cast<std::size_t>(std::min<gint64>(encoded, kMaxMessageBytes));
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) size = size / 4 * 3 + 3;
  if (converted) size += size / 2;  // a charset conversion may lengthen the text
  out.reserve(size);
}

// The top-level fields of a message in the order they stand: GMime files the
// Content-* fields under the message's top part, the others under the
// message; their offsets put both lists back into order.
std::vector<GMimeHeader*> top_level_headers(GMimeMessage* message) {
  std::vector<std::pair<gint64, GMimeHeader*>> fields;
  auto gather = [&fields](GMimeObject* object) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    for (int i = 0, n = list != nullptr ? g_mime_header_list_get_count(list) : 0; i < n; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      fields.emplace_back(g_mime_header_get_offset(header), header);
    }
  };
  gather(GMIME_OBJECT(message));
  if (GMimeObject* top = g_mime_message_get_mime_part(message)) gather(top);
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<GMimeHeader*> out;
  out.reserve(fields.size());
  for (const auto& field : fields) out.push_back(field.second);
  return out;
}

}  // namespace

MessagePtr parse_message(std::string_view raw, bool* cut) {
  const std::size_t readable = readable_prefix(raw);
  if (cut != nullptr) *cut = readable < raw.size();
  raw = raw.substr(0, readable);
  if (raw.empty()) return nullptr;
  ensure_gmime();
  // GMime's own constructor would copy the bytes: the stream reads them in
  // place through a byte array it does not own, whose wrapper (never the
  // bytes) is freed with the message. GMime only reads them.
  GByteArray* bytes = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size());
  StreamPtr stream(g_mime_stream_mem_new_with_byte_array(bytes));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
  MessagePtr message(g_mime_parser_construct_message(parser.get(), nullptr));
  const auto free_wrapper = [](gpointer array) { g_byte_array_free(static_cast<GByteArray*>(array), FALSE); };
  if (!message) {
    parser.reset();
    stream.reset();
    free_wrapper(bytes);
    return nullptr;
  }
  g_object_set_data_full(G_OBJECT(message.get()), "bjw-raw-bytes", bytes, free_wrapper);
  return message;
}

PartLists collect_parts(GMimeMessage* message) {
  PartLists lists;
  struct Pending {
    GMimeObject* part;
    int depth;
    bool inside_attached;  // a part of an attached message: its text stays inside the .eml
  };
  std::vector<Pending> stack;  // explicit stack: nesting depth is the sender's choice
  if (GMimeObject* top = g_mime_message_get_mime_part(message)) stack.push_back({top, 0, false});
  while (!stack.empty()) {
    const auto [part, depth, inside_attached] = stack.back();
    stack.pop_back();
    // GMime itself stops nesting at 1,024 multipart and 512 message levels.
    lists.past_depth = lists.past_depth || depth > kMaxDepth;
    const PartNames names = part_names(part);
    const bool named = !names.names.empty() || names.attachment;
    if (depth > kMaxDepth && !(GMIME_IS_MULTIPART(part) && !named)) {
      lists.attachments.push_back(part);
      lists.too_deep.push_back(part);
      continue;
    }
    if (GMIME_IS_MULTIPART(part)) {
      // Walked also when it calls itself an attachment: what it holds is what a
      // mail program shows and saves.
      if (named) lists.attachments.push_back(part);
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        stack.push_back({g_mime_multipart_get_part(multipart, i), depth + 1, inside_attached});
      }
      continue;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
      lists.attachments.push_back(part);
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      if (GMimeObject* inner_top = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr)
        stack.push_back({inner_top, depth + 1, true});
      continue;
    }
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const bool plain = GMIME_IS_PART(part) && g_mime_content_type_is_type(type, "text", "plain");
    const bool html = GMIME_IS_PART(part) && g_mime_content_type_is_type(type, "text", "html");
    if ((plain || html) && !named) {
      if (!inside_attached) (plain ? lists.text_bodies : lists.html_bodies).push_back(part);
    } else {
      lists.attachments.push_back(part);
    }
  }
  return lists;
}

std::size_t write_content(GMimeObject* part, std::string* out) {
  if (out != nullptr) out->clear();
  StreamPtr stream(out != nullptr ? string_sink(out) : StreamPtr(g_mime_stream_null_new()));
  if (GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return 0;
    if (out != nullptr) reserve_decoded(content, false, *out);
    g_mime_data_wrapper_write_to_stream(content, stream.get());
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (inner == nullptr) return 0;
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
  } else {
    return 0;
  }
  if (out == nullptr) return GMIME_STREAM_NULL(stream.get())->written;
  return out->size();
}

std::string decoded_text(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return {};
  std::string text;
  StreamPtr sink = string_sink(&text);
  StreamPtr filtered(g_mime_stream_filter_new(sink.get()));
  const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
  bool converted = false;
  if (charset != nullptr && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0) {
    // Null when iconv knows no such charset; the bytes then go through as they are.
    if (GMimeFilter* filter = g_mime_filter_charset_new(charset, "utf-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
      g_object_unref(filter);
      converted = true;
    }
  }
  reserve_decoded(content, converted, text);
  g_mime_data_wrapper_write_to_stream(content, filtered.get());
  g_mime_stream_flush(filtered.get());
  if (is_valid_utf8(text)) return text;
  // Undeclared or wrongly declared 8-bit text: let GMime pick the likeliest
  // charset. Its answer ends at the first NUL, so NULs (no text holds them) go first.
  std::erase(text, '\0');
  std::unique_ptr<char, decltype(&g_free)> guess(g_mime_utils_decode_8bit(nullptr, text.data(), text.size()), &g_free);
  return make_valid_utf8(guess ? std::string_view(guess.get()) : std::string_view(text));
}

std::string to_utf8(const char* text) { return text == nullptr ? std::string() : make_valid_utf8(text); }

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Position just past the first case-insensitive occurrence of `needle` from `from`, or npos.
std::size_t find_past_ignore_case(std::string_view haystack, std::string_view needle, std::size_t from) {
  const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(),
                              needle.end(), [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); });
  return it == haystack.end() ? std::string_view::npos
                              : static_cast<std::size_t>(it - haystack.begin()) + needle.size();
}

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kBlocks = {
      "br", "p",  "div", "tr", "li", "h1", "h2", "h3",         "h4",     "h5",    "h6",
      "ul", "ol", "dl",  "dt", "dd", "hr", "table", "blockquote", "pre", "title", "section"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// The code point of an entity body ("amp", "#228", "#xE4"), or 0 when unknown.
char32_t entity_code_point(std::string_view body) {
  if (body.size() > 1 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    std::uint32_t value = 0;
    for (char c : digits) {
      const int d = g_ascii_xdigit_value(c);
      if (d < 0 || (!hex && d > 9)) return 0;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // NUL, surrogates and values beyond Unicode become the replacement character.
    return value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF ? 0xFFFD : value;
  }
  static constexpr std::array<std::pair<std::string_view, char32_t>, 26> kNamed = {{
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
      {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"euro", 0x20AC},
      {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"laquo", 0xAB},   {"raquo", 0xBB},
      {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},
      {"Uuml", 0xDC},    {"szlig", 0xDF},   {"eacute", 0xE9},  {"egrave", 0xE8},  {"agrave", 0xE0},
      {"ccedil", 0xE7},
  }};
  for (const auto& [name, code] : kNamed) {
    if (name == body) return code;
  }
  return 0;
}

// Text with its entities decoded; an "&" that starts none stays.
std::string decode_entities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      const std::size_t semi = text.substr(i + 1, 10).find(';');
      if (semi != std::string_view::npos) {
        if (const char32_t code = entity_code_point(text.substr(i + 1, semi))) {
          append_utf8(out, code);
          i += semi + 2;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The href of an opening tag's attribute text (after its name), entities
// decoded; none without one. Values in double or single quotes or bare.
std::optional<std::string> href_attribute(std::string_view attrs) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    if (ascii_space(attrs[i]) || attrs[i] == '/' || attrs[i] == '=') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < attrs.size() && !ascii_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    const std::string_view name = attrs.substr(name_start, i - name_start);
    while (i < attrs.size() && ascii_space(attrs[i])) ++i;
    std::string_view value;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && ascii_space(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        const std::size_t end = std::min(attrs.find(attrs[i], i + 1), attrs.size());
        value = attrs.substr(i + 1, end - i - 1);
        i = std::min(end + 1, attrs.size());
      } else {
        const std::size_t start = i;
        while (i < attrs.size() && !ascii_space(attrs[i])) ++i;
        value = attrs.substr(start, i - start);
      }
    }
    if (equals_ignore_ascii_case(name, "href")) return decode_entities(value);
  }
  return std::nullopt;
}

}  // namespace

// Written by hand: GMime converts only text to HTML, and a tag stripper of
// this size does not justify another HTML library.
std::string html_to_text(std::string_view html, std::vector<TextLink>* links) {
  std::string out;
  out.reserve(html.size() / 2);
  bool pending_space = false;
  // The open link: its href, and where its text starts (npos: no text yet).
  std::optional<std::string> href;
  std::size_t link_start = std::string::npos;
  auto close_link = [&] {
    if (links && href && link_start != std::string::npos && out.size() > link_start)
      links->push_back({link_start, out.size(), std::move(*href)});
    href.reset();
    link_start = std::string::npos;
  };
  auto line_break = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (links && !links->empty()) links->back().end = std::min(links->back().end, out.size());
    if (links && !links->empty() && links->back().end <= links->back().start) links->pop_back();
    if (link_start != std::string::npos && link_start > out.size()) link_start = std::string::npos;
    const std::size_t n = out.size();
    if (n > 0 && !(n >= 2 && out[n - 1] == '\n' && out[n - 2] == '\n')) out.push_back('\n');
    pending_space = false;
  };
  auto start_text = [&] {
    if (pending_space && !out.empty() && out.back() != '\n') out.push_back(' ');
    pending_space = false;
    if (href && link_start == std::string::npos) link_start = out.size();
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<' && i + 1 < html.size() && (ascii_alpha(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!')) {
      if (html.substr(i, 4) == "<!--") {
        i = find_past_ignore_case(html, "-->", i + 4);
        continue;
      }
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;  // an unfinished tag ends the text
      std::string_view tag = html.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t name_end = 0;
      while (name_end < tag.size() && (ascii_alpha(tag[name_end]) || g_ascii_isdigit(tag[name_end]))) ++name_end;
      std::string name(tag.substr(0, name_end));
      for (char& ch : name) ch = g_ascii_tolower(ch);
      if (!closing && (name == "script" || name == "style")) {
        i = find_past_ignore_case(html, "</" + name, i);
        if (i != std::string_view::npos) {
          const std::size_t end = html.find('>', i);
          i = end == std::string_view::npos ? html.size() : end + 1;
        }
        continue;
      }
      if (links && name == "a") {
        close_link();
        if (!closing) href = href_attribute(tag.substr(name_end));
      }
      if (is_block_tag(name)) line_break();
      continue;
    }
    if (c == '&') {
      // Entities are short; looking no further keeps a run of bare "&" linear.
      const std::size_t semi = html.substr(i + 1, 10).find(';');
      if (semi != std::string_view::npos) {
        if (const char32_t code = entity_code_point(html.substr(i + 1, semi))) {
          start_text();
          append_utf8(out, code);
          i += semi + 2;
          continue;
        }
      }
    }
    if (ascii_space(c)) {
      pending_space = true;
      ++i;
      continue;
    }
    start_text();
    out.push_back(c);
    ++i;
  }
  close_link();
  const std::string_view kept = trim(out);
  if (links) {
    // Offsets into the trimmed text; a link in the trimmed ends goes.
    const std::size_t lead = static_cast<std::size_t>(kept.data() - out.data());
    std::erase_if(*links, [&](TextLink& link) {
      link.start = link.start > lead ? link.start - lead : 0;
      link.end = std::min(link.end > lead ? link.end - lead : 0, kept.size());
      return link.end <= link.start;
    });
  }
  return std::string(kept);
}

// Written by hand: GMime's HTML filter turns every non-ASCII letter into a
// numeric entity, which the checks on the HTML body would then have to undo.
std::string text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>\n"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace bjw::mime

namespace bjw {
namespace {

// Standard spellings of the fields the parser knows; other names stay as written.
std::string canonical_name(std::string_view name) {
  static constexpr std::array<std::string_view, 52> kKnown = {
      "Return-Path", "Received", "Date", "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Message-ID",
      "In-Reply-To", "References", "Subject", "Comments", "Keywords", "Resent-Date", "Resent-From",
      "Resent-Sender", "Resent-To", "Resent-Cc", "Resent-Bcc", "Resent-Message-ID", "MIME-Version",
      "Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-ID", "Content-Description",
      "Content-Language", "Content-Location", "Content-MD5", "Content-Base", "DKIM-Signature", "ARC-Seal",
      "ARC-Message-Signature", "ARC-Authentication-Results", "Authentication-Results", "Received-SPF",
      "List-Id", "List-Unsubscribe", "List-Unsubscribe-Post", "List-Help", "List-Post", "List-Subscribe",
      "List-Owner", "List-Archive", "Precedence", "Auto-Submitted", "Disposition-Notification-To",
      "Organization", "Importance", "Priority"};
  for (std::string_view known : kKnown) {
    if (equals_ignore_ascii_case(known, name)) return std::string(known);
  }
  return std::string(name);
}

// The last top-level field of that name, or null.
GMimeHeader* last_header(GMimeMessage* message, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    if (equals_ignore_ascii_case(g_mime_header_get_name(header), name)) return header;
  }
  return nullptr;
}

// The first mailbox of a list, looking one level into groups.
InternetAddressMailbox* first_mailbox(InternetAddressList* list, bool in_group = false) {
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) return INTERNET_ADDRESS_MAILBOX(address);
    if (!in_group && INTERNET_ADDRESS_IS_GROUP(address)) {
      if (auto* mailbox = first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), true)) {
        return mailbox;
      }
    }
  }
  return nullptr;
}

// GMime turns punycode domains into Unicode; the checks need the address as the
// message writes it ("xn--" labels included), so take the form that stands in the header.
std::string address_as_written(InternetAddressMailbox* mailbox, const char* header_value) {
  const std::string decoded = mime::to_utf8(internet_address_mailbox_get_addr(mailbox));
  const char* idn = internet_address_mailbox_get_idn_addr(mailbox);
  if (idn == nullptr || header_value == nullptr) return decoded;
  const std::string encoded = mime::to_utf8(idn);
  if (encoded == decoded) return decoded;
  return ascii_lower(header_value).contains(ascii_lower(encoded)) ? encoded : decoded;
}

std::string attachment_content_type(GMimeObject* part) {
  if (g_mime_object_get_header(part, "Content-Type") == nullptr) return "application/octet-stream";
  GMimeContentType* type = g_mime_object_get_content_type(part);
  std::string text = mime::to_utf8(g_mime_content_type_get_media_type(type));
  const char* subtype = g_mime_content_type_get_media_subtype(type);
  if (subtype != nullptr && *subtype != '\0') text += "/" + mime::to_utf8(subtype);
  return text;
}

}  // namespace

std::vector<std::string> mime::file_names_of(GMimeParamList* disposition_params, GMimeParamList* type_params) {
  std::vector<std::string> names;
  const auto gather = [&names](GMimeParamList* list, const char* wanted) {
    for (int i = 0, n = list != nullptr ? g_mime_param_list_length(list) : 0; i < n; ++i) {
      GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
      const char* key = g_mime_param_get_name(param);
      if (key == nullptr || g_ascii_strcasecmp(key, wanted) != 0) continue;
      std::string name = to_utf8(g_mime_param_get_value(param));
      if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
    }
  };
  gather(disposition_params, "filename");
  gather(type_params, "name");
  return names;
}

mime::RawFields mime::part_fields(GMimeObject* part) {
  RawFields fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(part);
  for (int i = 0, n = list != nullptr ? g_mime_header_list_get_count(list) : 0; i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (name != nullptr && raw != nullptr) fields.emplace_back(name, raw);
  }
  return fields;
}

namespace {

// A raw field value as one line: folding (CR, LF) removed, as GMime unfolds.
std::string unfolded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

// The name and number of an RFC 2231 piece ("filename*1*" gives filename, 1),
// the name in ASCII lower case; none for a parameter of one piece.
std::optional<std::pair<std::string, unsigned long>> piece_of(std::string_view key) {
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  if (key.ends_with('*')) key.remove_suffix(1);
  const std::size_t star = key.rfind('*');
  if (star == std::string_view::npos || star == 0 || star + 1 == key.size() || key.size() - star > 8) return std::nullopt;
  unsigned long number = 0;
  for (const char c : key.substr(star + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return std::pair{ascii_lower(key.substr(0, star)), number};
}

// The pieces of each parameter in the order of their numbers, where the
// first of them stood; everything else as it stands. GMime joins pieces in
// the order they come and reads the charset only from a first piece that
// comes first: "filename*1*=a.exe; filename*0*=UTF-8''b" gave "UTF-8''ba.exe".
template <class Item, class KeyOf>
void pieces_in_order(std::vector<Item>& items, KeyOf key_of) {
  std::vector<std::pair<std::string, unsigned long>> keys;
  keys.reserve(items.size());
  bool any = false;
  for (const Item& item : items) {
    auto piece = piece_of(key_of(item));
    any = any || piece.has_value();
    keys.push_back(piece.value_or(std::pair<std::string, unsigned long>{}));
  }
  if (!any) return;
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A piece sorts at the place of its parameter's first piece, then by number.
  std::vector<std::size_t> place(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    place[i] = i;
    if (keys[i].first.empty()) continue;
    for (std::size_t j = 0; j < i; ++j)
      if (keys[j].first == keys[i].first) {
        place[i] = place[j];
        break;
      }
  }
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (place[a] != place[b]) return place[a] < place[b];
    return keys[a].second < keys[b].second;
  });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// A Content-Type or Content-Disposition value with its RFC 2231 pieces in order.
std::string with_pieces_in_order(const std::string& value) {
  std::vector<std::string> parts;  // the value split at ";" outside quotes
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(std::move(current));
  if (parts.size() < 3) return value;
  std::vector<std::string> params(parts.begin() + 1, parts.end());
  pieces_in_order(params, [](const std::string& param) { return std::string_view(param).substr(0, param.find('=')); });
  std::string out = parts.front();
  for (const std::string& param : params) out += ";" + param;
  return out;
}

}  // namespace

mime::PartNames mime::read_part_names(const RawFields& fields) {
  ensure_gmime();
  PartNames out;
  std::vector<std::string> found;  // every name in field order
  std::optional<std::string> last_disposition_name, last_type_name;
  bool disposition_seen = false;
  for (const auto& [field, raw] : fields) {
    const bool is_disposition = equals_ignore_ascii_case(field, "Content-Disposition");
    if (!is_disposition && !equals_ignore_ascii_case(field, "Content-Type")) continue;
    const std::string value = with_pieces_in_order(unfolded(raw));
    std::vector<std::string> names;
    if (is_disposition) {
      std::unique_ptr<GMimeContentDisposition, Unref> parsed(g_mime_content_disposition_parse(nullptr, value.c_str()));
      if (!parsed) continue;
      const char* kind = g_mime_content_disposition_get_disposition(parsed.get());
      out.attachment = out.attachment || (kind != nullptr && g_ascii_strcasecmp(kind, "attachment") == 0);
      names = file_names_of(g_mime_content_disposition_get_parameters(parsed.get()), nullptr);
      disposition_seen = true;
      last_disposition_name = names.empty() ? std::nullopt : std::optional(names.front());
    } else {
      std::unique_ptr<GMimeContentType, Unref> parsed(g_mime_content_type_parse(nullptr, value.c_str()));
      if (!parsed) continue;
      const char* media = g_mime_content_type_get_media_type(parsed.get());
      const char* sub = g_mime_content_type_get_media_subtype(parsed.get());
      const bool multipart = media != nullptr && g_ascii_strcasecmp(media, "multipart") == 0;
      const bool alternative = sub != nullptr && g_ascii_strcasecmp(sub, "alternative") == 0;
      const bool message = media != nullptr && g_ascii_strcasecmp(media, "message") == 0 && sub != nullptr &&
                           g_ascii_strcasecmp(sub, "rfc822") == 0;
      out.announces_parts = out.announces_parts || (multipart && !alternative) || message;
      names = file_names_of(nullptr, g_mime_content_type_get_parameters(parsed.get()));
      last_type_name = names.empty() ? std::nullopt : std::optional(names.front());
    }
    for (std::string& name : names)
      if (std::ranges::find(found, name) == found.end()) found.push_back(std::move(name));
  }
  // GMime's reading: the last Content-Disposition decides, and only when it
  // names no file does the last Content-Type.
  std::optional<std::string> shown = disposition_seen && last_disposition_name ? last_disposition_name : last_type_name;
  if (!shown && !found.empty()) shown = found.front();
  if (shown) {
    out.names.push_back(*shown);
    for (std::string& name : found)
      if (name != *shown) out.names.push_back(std::move(name));
  }
  return out;
}

mime::PartNames mime::part_names(GMimeObject* part) { return read_part_names(part_fields(part)); }

mime::RawFields mime::top_level_fields(GMimeMessage* message) {
  RawFields fields;
  for (GMimeHeader* header : top_level_headers(message)) {
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (name != nullptr && raw != nullptr) fields.emplace_back(name, raw);
  }
  return fields;
}

namespace {

bool field_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the text after a multipart boundary's RFC 2045 token stands in a raw
// Content-Type value (folding kept): from the token's end to the ";" or the
// end of the value. None when the boundary is quoted, a token followed by
// blanks and ";" or the end, or missing. "boundary=b1 (x)" gives " (x)".
std::optional<std::pair<std::size_t, std::size_t>> boundary_tail(std::string_view raw) {
  for (std::size_t at = mime::find_past_ignore_case(raw, "boundary", 0); at != std::string_view::npos;
       at = mime::find_past_ignore_case(raw, "boundary", at - 7)) {
    std::size_t i = at;
    while (i < raw.size() && field_blank(raw[i])) ++i;
    if (i >= raw.size() || raw[i] != '=') continue;
    ++i;
    while (i < raw.size() && field_blank(raw[i])) ++i;
    if (i < raw.size() && raw[i] == '"') return std::nullopt;  // a quoted string: one reading
    // A token (RFC 2045: no blank, no tspecials), then only blanks before ";" or the end.
    while (i < raw.size() && static_cast<unsigned char>(raw[i]) > ' ' &&
           std::string_view("()<>@,;:\\\"/[]?=").find(raw[i]) == std::string_view::npos)
      ++i;
    const std::size_t start = i;
    while (i < raw.size() && field_blank(raw[i])) ++i;
    if (i >= raw.size() || raw[i] == ';') return std::nullopt;
    return std::pair{start, std::min(raw.find(';', i), raw.size())};
  }
  return std::nullopt;
}

}  // namespace

bool mime::ambiguous_fields(const RawFields& fields) {
  int types = 0;
  for (const auto& [name, raw] : fields) {
    if (!equals_ignore_ascii_case(name, "Content-Type")) continue;
    if (++types > 1 || boundary_tail(raw)) return true;
  }
  return false;
}

bool mime::ambiguous_parts(GMimeMessage* message) {
  if (ambiguous_fields(top_level_fields(message))) return true;
  bool found = false;
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  for (bool more = g_mime_part_iter_is_valid(iter); more && !found; more = g_mime_part_iter_next(iter))
    found = ambiguous_fields(part_fields(g_mime_part_iter_get_current(iter)));
  g_mime_part_iter_free(iter);
  return found;
}

namespace {

// One change to the bytes of the second reading, of the same length.
struct FieldEdit {
  std::size_t at = 0;
  std::string text;
};

// The name a later Content-Type field takes in the second reading: as long as
// "Content-Type", so that every offset stays, and no field GMime reads.
constexpr std::string_view kShadowedName = "X-Bjw-Second";
static_assert(kShadowedName.size() == std::string_view("Content-Type").size());

// The edits that make one part's fields read as a server reads them: every
// Content-Type field after the first renamed, the text after the first one's
// boundary token blanked. False when a field does not stand in `bytes` where
// GMime says it does (no edit can be made).
bool first_field_edits(std::string_view bytes, const std::vector<GMimeHeader*>& fields, std::vector<FieldEdit>& edits) {
  bool first = true;
  for (GMimeHeader* header : fields) {
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (name == nullptr || raw == nullptr || !equals_ignore_ascii_case(name, "Content-Type")) continue;
    const gint64 offset = g_mime_header_get_offset(header);
    if (offset < 0 || static_cast<std::size_t>(offset) + kShadowedName.size() > bytes.size()) return false;
    const auto at = static_cast<std::size_t>(offset);
    if (!equals_ignore_ascii_case(bytes.substr(at, kShadowedName.size()), "Content-Type")) return false;
    if (!first) {
      edits.push_back({at, std::string(kShadowedName)});
      continue;
    }
    first = false;
    const auto tail = boundary_tail(raw);
    if (!tail) continue;
    // The value follows the name, blanks and the colon.
    std::size_t value = at + kShadowedName.size();
    while (value < bytes.size() && (bytes[value] == ' ' || bytes[value] == '\t')) ++value;
    const std::string_view raw_value(raw);
    if (value >= bytes.size() || bytes[value] != ':' || bytes.substr(value + 1, raw_value.size()) != raw_value)
      return false;
    std::string blanked(raw_value.substr(tail->first, tail->second - tail->first));
    for (char& c : blanked)
      if (c != '\r' && c != '\n') c = ' ';
    edits.push_back({value + 1 + tail->first, std::move(blanked)});
  }
  return true;
}

// A part's own fields in the order they stand.
std::vector<GMimeHeader*> own_fields(GMimeObject* part) {
  std::vector<GMimeHeader*> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(part);
  for (int i = 0, n = list != nullptr ? g_mime_header_list_get_count(list) : 0; i < n; ++i)
    out.push_back(g_mime_header_list_get_header_at(list, i));
  return out;
}

// The edits of every part whose fields readers take differently and whose
// parents' fields they all take alike, from the top down: what lies inside an
// edited part is read anew after the edit. False as in first_field_edits.
bool pending_edits(GMimeMessage* message, std::string_view bytes, std::vector<FieldEdit>& edits) {
  struct Pending {
    GMimeObject* part;
    std::vector<GMimeHeader*> fields;
  };
  std::vector<Pending> stack;  // explicit: nesting depth is the sender's choice (GMime caps it)
  if (GMimeObject* top = g_mime_message_get_mime_part(message)) stack.push_back({top, mime::top_level_headers(message)});
  while (!stack.empty()) {
    Pending node = std::move(stack.back());
    stack.pop_back();
    const std::size_t before = edits.size();
    if (!first_field_edits(bytes, node.fields, edits)) return false;
    if (edits.size() > before) continue;
    if (GMIME_IS_MULTIPART(node.part)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(node.part);
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        GMimeObject* child = g_mime_multipart_get_part(multipart, i);
        stack.push_back({child, own_fields(child)});
      }
    } else if (GMIME_IS_MESSAGE_PART(node.part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node.part));
      GMimeObject* inner_top = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr;
      if (inner_top != nullptr) stack.push_back({inner_top, mime::top_level_headers(inner)});
    }
  }
  return true;
}

// Where a part's fields start in the bytes; -1 for a part without fields.
gint64 part_place(GMimeObject* part) {
  gint64 place = -1;
  for (GMimeHeader* header : own_fields(part)) {
    const gint64 offset = g_mime_header_get_offset(header);
    if (offset >= 0 && (place < 0 || offset < place)) place = offset;
  }
  return place;
}

}  // namespace

std::unique_ptr<mime::SecondReading> mime::first_field_reading(std::string_view raw) {
  auto reading = std::make_unique<SecondReading>();
  reading->bytes.assign(raw);
  for (int round = 0;; ++round) {
    reading->message = parse_message(reading->bytes, &reading->cut);
    if (!reading->message) return reading;
    std::vector<FieldEdit> edits;
    if (!pending_edits(reading->message.get(), reading->bytes, edits)) {
      reading->cut = true;
      return reading;
    }
    if (edits.empty()) return reading;
    if (round == kMaxRereads) {
      reading->cut = true;  // nested deeper than the rounds go: read as far as they went
      return reading;
    }
    reading->message.reset();  // it reads the bytes in place
    for (const FieldEdit& edit : edits) reading->bytes.replace(edit.at, edit.text.size(), edit.text);
  }
}

mime::ReadingParts mime::reading_parts(PartLists first, GMimeMessage* second) {
  ReadingParts out{std::move(first.attachments), std::move(first.too_deep), first.past_depth};
  if (second == nullptr) return out;
  std::vector<gint64> places;
  places.reserve(out.attachments.size());
  for (GMimeObject* part : out.attachments) places.push_back(part_place(part));
  std::ranges::sort(places);
  PartLists other = collect_parts(second);
  out.past_depth = out.past_depth || other.past_depth;
  std::ranges::sort(other.too_deep);
  for (GMimeObject* part : other.attachments) {
    const gint64 place = part_place(part);
    // A part without fields cannot be told from the first reading's: it is that reading's.
    if (place < 0 || std::ranges::binary_search(places, place)) continue;
    out.attachments.push_back(part);
    if (std::ranges::binary_search(other.too_deep, part)) out.too_deep.push_back(part);
  }
  return out;
}

mime::RawFields mime::header_block_fields(std::string_view block) {
  const MessagePtr parsed = parse_message(block);
  return parsed ? top_level_fields(parsed.get()) : RawFields{};
}

namespace {

// "x" followed by the pairs as quoted parameters; a name that is no MIME
// token is left out, and control characters in a value become blanks, so a
// value cannot end the field or start another.
std::string parameter_field(const mime::ParamPairs& params) {
  std::string field = "x";
  for (const auto& [key, value] : params) {
    const bool token = !key.empty() && std::ranges::all_of(key, [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u > ' ' && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
    });
    if (!token) continue;
    field += "; " + key + "=\"";
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') field += '\\';
      field += u < ' ' || u == 0x7f ? ' ' : c;
    }
    field += '"';
  }
  return field;
}

}  // namespace

std::vector<std::string> mime::file_names_of(const ParamPairs& disposition_pairs, const ParamPairs& type_pairs) {
  ensure_gmime();
  const auto key = [](const std::pair<std::string, std::string>& pair) -> std::string_view { return pair.first; };
  ParamPairs disposition_params = disposition_pairs;
  ParamPairs type_params = type_pairs;
  pieces_in_order(disposition_params, key);
  pieces_in_order(type_params, key);
  std::unique_ptr<GMimeContentDisposition, Unref> disposition(
      g_mime_content_disposition_parse(nullptr, parameter_field(disposition_params).c_str()));
  const std::string type_field = "application/" + parameter_field(type_params);
  std::unique_ptr<GMimeContentType, Unref> type(g_mime_content_type_parse(nullptr, type_field.c_str()));
  return file_names_of(disposition ? g_mime_content_disposition_get_parameters(disposition.get()) : nullptr,
                       type ? g_mime_content_type_get_parameters(type.get()) : nullptr);
}

namespace {

// The first name, or for a nameless part "unbenannt" with the ending of its bytes.
std::string shown_or_nameless(const std::vector<std::string>& names, std::string_view ending) {
  if (!names.empty()) return names.front();
  return ending.empty() ? std::string("unbenannt") : "unbenannt." + std::string(ending);
}

}  // namespace

std::string mime::attachment_file_name(GMimeObject* part, std::string_view content) {
  return shown_or_nameless(part_names(part).names, content_extension(content));
}

namespace {

struct ContentType {
  std::string_view mime_type;
  std::string_view extension;
};
constexpr ContentType kContentTypes[] = {
#define X(mime_type, extension, reason) {mime_type, extension},
#include "mail/data/content_types.inc"
#undef X
};

// The bytes libmagic looks at: enough for every type above, little for a huge part.
constexpr std::size_t kSniffedBytes = 256 * 1024;

}  // namespace

std::string mime::content_extension(std::string_view bytes) {
  // One cookie for the process: libmagic's database loads once; a cookie is
  // not safe for two threads at once.
  static std::mutex lock;
  static const magic_t cookie = [] {
    magic_t made = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (made != nullptr && magic_load(made, nullptr) != 0) {
      magic_close(made);
      made = nullptr;
    }
    return made;
  }();
  if (cookie == nullptr || bytes.empty()) return {};
  std::string type;
  {
    const std::lock_guard guard(lock);
    const char* found = magic_buffer(cookie, bytes.data(), std::min(bytes.size(), kSniffedBytes));
    if (found == nullptr) return {};
    type = found;
  }
  for (const ContentType& known : kContentTypes)
    if (known.mime_type == type) return std::string(known.extension);
  return {};
}

MessageFields extract_message_fields(GMimeMessage* message) {
  MessageFields fields;
  if (GMimeHeader* from = last_header(message, "From")) {
    // GMime's value rather than the raw one: it has 8-bit bytes already decoded,
    // which the address parser refuses in raw form.
    std::unique_ptr<InternetAddressList, mime::Unref> list(
        internet_address_list_parse(nullptr, g_mime_header_get_value(from)));
    if (InternetAddressMailbox* mailbox = first_mailbox(list.get())) {
      fields.from_address = address_as_written(mailbox, g_mime_header_get_value(from));
      const char* name = internet_address_get_name(INTERNET_ADDRESS(mailbox));
      if (name != nullptr && *name != '\0') fields.from_name = mime::to_utf8(name);
    }
  }
  if (GMimeHeader* subject = last_header(message, "Subject")) {
    fields.subject = mime::to_utf8(g_mime_header_get_value(subject));
  }
  fields.headers = collect_raw_headers(message);
  if (GMimeHeader* date = last_header(message, "Date")) {
    if (GDateTime* when = g_mime_utils_header_decode_date(g_mime_header_get_value(date))) {
      fields.received_at = g_date_time_to_unix(when);  // the zone offset is already taken out
      g_date_time_unref(when);
    }
  }
  return fields;
}

std::vector<std::pair<std::string, std::string>> collect_raw_headers(GMimeMessage* message) {
  const std::vector<GMimeHeader*> fields = mime::top_level_headers(message);
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(fields.size());
  for (GMimeHeader* header : fields) {
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (name == nullptr || raw == nullptr || !is_valid_utf8(name) || !is_valid_utf8(raw)) continue;
    headers.emplace_back(canonical_name(name), std::string(trim(raw)));
  }
  return headers;
}

std::vector<MailAttachment> collect_attachment_infos(mime::ReadingParts parts, bool* files_left_out) {
  *files_left_out = false;
  std::ranges::sort(parts.too_deep);
  std::vector<MailAttachment> attachments;
  std::string content;
  for (GMimeObject* part : parts.attachments) {
    const bool too_deep = std::ranges::binary_search(parts.too_deep, part);
    std::vector<std::string> names = mime::part_names(part).names;
    const std::size_t size = mime::write_content(part, &content);
    std::string ending = mime::content_extension(content);
    MailAttachment& attachment = attachments.emplace_back(
        shown_or_nameless(names, ending), too_deep ? "application/octet-stream" : attachment_content_type(part), size);
    if (names.size() > 1) attachment.other_names.assign(names.begin() + 1, names.end());
    attachment.content_extension = std::move(ending);
    if (is_tnef_part(attachment.content_type, attachment.file_name)) {
      bool more = false;
      for (TnefFile& file : tnef_files(content, &more)) {
        std::string inner_ending = mime::content_extension(file.content);
        std::vector<std::string> inner_names;
        if (!file.name.empty()) inner_names.push_back(std::move(file.name));
        MailAttachment& inner = attachment.inner.emplace_back(shown_or_nameless(inner_names, inner_ending),
                                                               "application/octet-stream", file.content.size());
        inner.content_extension = std::move(inner_ending);
      }
      *files_left_out = *files_left_out || more;
    }
  }
  return attachments;
}

}  // namespace bjw
