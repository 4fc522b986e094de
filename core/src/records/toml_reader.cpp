/*
 * Converts TOML nodes into C++ values and faults into readable text. A reader checks the type of
 * the node first, then its range or form, and writes `out` only once the value is accepted. A
 * refusal returns a `TomlFault` with the reason and the source region of the node. `under_key`
 * adds the enclosing keys while the fault travels outwards, and `format_toml_error` renders it
 * against the text, which must be the one that was parsed or the quoted line will not fit.
 */
#include "records/toml_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace bjw {

namespace {

// Byte offset of the 1-based character column `column` in `line`; columns past
// the end lie past the end by one byte each.
std::size_t byte_offset_of_column(std::string_view line, std::size_t column) {
  std::size_t offset = 0;
  for (std::size_t chars = 1; chars < column; ++chars) {
    // In the line `ab`, column 3 gives offset 2 by the normal path, and column 4 gives 2 + (4 - 3)
    // = 3 here.
    if (offset >= line.size()) return line.size() + (column - chars);
    // A character is its first byte plus the UTF-8 continuation bytes (10xxxxxx) after it, so an
    // `é` moves the offset by 2 and the column by 1.
    ++offset;
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

std::string_view nth_line(std::string_view text, std::size_t line_number) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line_number; ++n) {
    std::size_t nl = text.find('\n', start);
    // Fewer lines than asked for: the empty view makes the error frame show a blank line.
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);  // the CR of a CRLF line break
  return line;
}

std::string toml_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string float_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // `to_chars` writes 5.0 as `5`; the added `.0` keeps it apart from an integer. The `n` in the
  // set catches `inf` and `nan`, which must stay as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// `width` only supplies the wording: 70000 read into a `std::uint16_t` gives "invalid value:
// integer `70000`, expected u16". The sign is tested before the cast, since -1 would turn into
// 2^64 - 1 and pass for a 64-bit target. For that target the sign is the only thing that can fail,
// as TOML integers arrive as `std::int64_t`.
template <class U>
TomlStatus read_unsigned(const toml::node& node, U& out, std::string_view width,
                         std::uint64_t max = std::numeric_limits<U>::max()) {
  const auto* value = node.as_integer();
  if (value == nullptr) return std::unexpected(toml_invalid_type(node, width));
  std::int64_t v = value->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > max) {
    return std::unexpected(
        toml_fault(node, "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(width)));
  }
  out = static_cast<U>(v);
  return {};
}

}  // namespace

std::string format_toml_error(std::string_view text, const TomlFault& fault) {
  // Without a place there is no line to quote, so the key path is the only hint at where the fault
  // lies. The framed form below leaves the path out.
  if (fault.where.begin.line == 0) {
    std::string out = fault.reason + "\n";
    if (!fault.path.empty()) {
      out += "in `";
      for (std::size_t i = 0; i < fault.path.size(); ++i) out += (i ? "." : "") + fault.path[i];
      out += "`\n";
    }
    return out;
  }
  const std::size_t line_number = fault.where.begin.line;
  const std::size_t column = std::max<std::size_t>(fault.where.begin.column, 1);
  const std::string_view line = nth_line(text, line_number);
  const std::string number = std::to_string(line_number);
  const std::string gutter(number.size() + 1, ' ');

  const std::size_t begin = byte_offset_of_column(line, column);
  std::size_t end = line.size();
  // A region that ends on a later line is marked up to the end of its first line. `max` keeps an
  // end column that lies before the start from giving a negative width.
  if (fault.where.end.line == fault.where.begin.line) {
    end = byte_offset_of_column(line, std::max<std::size_t>(fault.where.end.column, column));
  }
  // For `port = 70000` with columns 8 to 13, `begin` is 7 and `end` is 12, which gives 5 carets.
  // The count is then cut at the end of the line, and raised to 1 so that an empty region or one
  // past the line end still gets a mark.
  std::size_t carets = end > begin ? end - begin : 0;
  carets = std::min(carets, line.size() > begin ? line.size() - begin : 0);
  carets = std::max<std::size_t>(carets, 1);

  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | ";
  out += line;
  out += "\n";
  // The source text starts after the number and " | ", one cell further than the bar of the
  // gutter. Padding by `column`, not `column - 1`, makes up for that cell.
  out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
  out += fault.reason + "\n";
  return out;
}

Result<toml::table> parse_toml_document(std::string_view text) {
  // `toml::parse_error` is itself a `std::exception`, so its handler has to come first or syntax
  // faults would lose their frame.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(format_toml_error(text, TomlFault{std::string(e.description()), e.source(), {}}));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string toml_unexpected(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::string:
      return "string " + toml_quoted(node.as_string()->get());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    // TOML's dates, times and date-times share this one word.
    default:
      return "datetime";
  }
}

TomlFault toml_fault(const toml::node& node, std::string reason) { return {std::move(reason), node.source(), {}}; }

TomlFault toml_invalid_type(const toml::node& node, std::string_view expected) {
  return toml_fault(node, "invalid type: " + toml_unexpected(node) + ", expected " + std::string(expected));
}

TomlFault toml_missing_field(const toml::node& table, std::string_view key) {
  return toml_fault(table, "missing field `" + std::string(key) + "`");
}

TomlStatus under_key(TomlStatus status, std::string_view key) {
  // The innermost caller adds its key first, so each further key goes to the front: `b`, then `a`,
  // gives the path `a.b`. A success passes through untouched.
  if (!status) status.error().path.insert(status.error().path.begin(), std::string(key));
  return status;
}

// The result holds views and pointers into `table`, which must outlive it.
std::vector<std::pair<std::string_view, const toml::node*>> toml_entries_in_order(const toml::table& table) {
  struct Entry {
    toml::source_position place;
    std::string_view key;
    const toml::node* value;
  };
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) entries.push_back({key.source().begin, key.str(), &value});
  // `read_toml_record` stops at the first failing entry, so this order makes it report the fault
  // that stands first in the text and not the one whose key sorts first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.place < b.place; });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.emplace_back(e.key, e.value);
  return out;
}

std::string unknown_variant_reason(std::string_view found, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  // Two names are joined by "or", three or more follow "one of", and a single name stands alone
  // after "expected".
  if (count == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += count == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < count; ++i) out += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return out;
}

TomlStatus read_toml(const toml::node& node, bool& out) {
  const auto* value = node.as_boolean();
  if (value == nullptr) return std::unexpected(toml_invalid_type(node, "a boolean"));
  out = value->get();
  return {};
}

TomlStatus read_toml(const toml::node& node, std::uint16_t& out) { return read_unsigned(node, out, "u16"); }
TomlStatus read_toml(const toml::node& node, std::uint32_t& out) { return read_unsigned(node, out, "u32"); }
TomlStatus read_toml(const toml::node& node, std::uint64_t& out) { return read_unsigned(node, out, "u64"); }

TomlStatus read_toml(const toml::node& node, std::string& out) {
  const auto* value = node.as_string();
  if (value == nullptr) return std::unexpected(toml_invalid_type(node, "a string"));
  out = value->get();
  return {};
}

TomlStatus read_toml(const toml::node& node, Uuid& out) {
  if (const auto* text = node.as_string()) {
    auto parsed = Uuid::parse(text->get());
    if (!parsed) return std::unexpected(toml_fault(node, parsed.error().message));
    out = *parsed;
    return {};
  }
  if (const auto* array = node.as_array()) {
    // The length is checked before any element is read, which keeps `get(i)` below from returning
    // null.
    if (array->size() != out.bytes.size()) {
      return std::unexpected(
          toml_fault(node, "invalid length " + std::to_string(array->size()) + ", expected 16 bytes"));
    }
    // Filled separately so that a bad element, such as 256, leaves `out` as it was. That fault
    // carries the place of the element, not of the array.
    Uuid id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
      if (auto s = read_unsigned(*array->get(i), id.bytes[i], "u8"); !s) return s;
    }
    out = id;
    return {};
  }
  return std::unexpected(toml_invalid_type(node, "a formatted UUID string"));
}

// On failure `index` may already be set, because the name is matched before the value of the table
// form is checked. Callers must look at the status first, as the template overload does.
TomlStatus read_toml_enum(const toml::node& node, const std::string_view* names, std::size_t count,
                          std::size_t& index) {
  auto match = [&](std::string_view name, const toml::node& where) -> TomlStatus {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) {
        index = i;
        return {};
      }
    }
    return std::unexpected(toml_fault(where, unknown_variant_reason(name, names, count)));
  };
  if (const auto* text = node.as_string()) return match(text->get(), node);
  if (const auto* table = node.as_table()) {
    if (table->empty()) return std::unexpected(toml_fault(node, "wanted exactly 1 element, found 0 elements"));
    // With exactly one key known to exist, `begin()` below can be dereferenced.
    if (table->size() > 1) return std::unexpected(toml_fault(node, "wanted exactly 1 element, more than 1 element"));
    const auto entry = table->begin();
    // An unknown name is reported at the table as a whole, while a value that is not empty is
    // reported at its own place.
    if (auto s = match(entry->first.str(), node); !s) return s;
    const toml::node& value = entry->second;
    const bool empty_table = value.is_table() && value.as_table()->empty();
    const bool empty_array = value.is_array() && value.as_array()->empty();
    if (!empty_table && !empty_array) return std::unexpected(toml_invalid_type(value, "unit variant"));
    return {};
  }
  return std::unexpected(toml_fault(node, "wanted string or table"));
}

}  // namespace bjw
