/*
 * Appends TOML text to one buffer and remembers the first value that TOML cannot hold. Writing
 * goes on after such a fault, so callers need no check after each call; `finish` then returns the
 * error in place of the text. Root values have to be written before the first section, because in
 * TOML a key belongs to the header above it. Keys and section names go out unquoted and unchecked,
 * so they must be valid bare keys.
 */
#include "records/toml_writer.h"

#include <limits>

namespace bjw {

bool toml_text_is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte promises more bytes than the text has left.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs `len` bytes, indexed by `len`. The bytes C0 80 decode to 0,
    // below 0x80, and are refused as overlong; ED A0 80 decodes to the surrogate 0xD800.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void TomlWriter::key(std::string_view key) {
  out_ += key;
  out_ += " = ";
}

void TomlWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true\n" : "false\n";
}

void TomlWriter::integer(std::string_view k, std::uint64_t value) {
  // TOML integers are signed 64-bit here. `!fault_` keeps the earliest fault from being replaced
  // by a later one.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && !fault_) {
    fault_ = Error(ErrorCode::toml_number_too_big, {std::to_string(value), std::string(k)});
  }
  key(k);
  out_ += std::to_string(value) + "\n";
}

// `k` is used only to name the key in the error; the caller has already written it.
void TomlWriter::quote(std::string_view k, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!toml_text_is_utf8(value) && !fault_) fault_ = Error(ErrorCode::toml_text_not_utf8, {std::string(k)});
  out_ += '"';
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out_ += "\\u00";
          out_ += kHex[u >> 4];
          out_ += kHex[u & 0xF];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void TomlWriter::string(std::string_view k, std::string_view value) {
  key(k);
  quote(k, value);
  out_ += '\n';
}

void TomlWriter::strings(std::string_view k, const std::vector<std::string>& values) {
  key(k);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ", ";
    quote(k, values[i]);
  }
  out_ += "]\n";
}

void TomlWriter::empty_array(std::string_view k) {
  key(k);
  out_ += "[]\n";
}

void TomlWriter::table(std::string_view name) {
  out_ += "\n[";
  out_ += name;
  out_ += "]\n";
}

// Each call starts a new element of the array, even under the same name.
void TomlWriter::array_table(std::string_view name) {
  out_ += "\n[[";
  out_ += name;
  out_ += "]]\n";
}

// Callable only on an rvalue, since it moves the buffer or the fault out and leaves the writer
// spent.
Result<std::string> TomlWriter::finish() && {
  if (fault_) return std::unexpected(std::move(*fault_));
  return std::move(out_);
}

}  // namespace bjw
