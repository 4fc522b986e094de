/*
 * Converts between 16 raw bytes and the text forms of a UUID, and makes random ones. `Uuid::parse`
 * picks the form by length alone and hands the digits to `parse_hyphenated` or `parse_hex`. Only
 * when that fails does `explain` go over the text again to find the reason, so the normal path
 * pays nothing for the wording.
 */
#include "records/uuid.h"

#include <sodium.h>

namespace bjw {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 characters without a bounds check, so callers must have made sure of the length. `4f`
// gives 4 << 4 | 15 = 0x4F. On failure `out` may be partly filled.
bool parse_hex(std::string_view hex, std::array<std::uint8_t, 16>& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// `s` must be 36 characters long. Once the four fixed hyphens are dropped, 32 must remain; a fifth
// hyphen elsewhere leaves 31 and fails.
bool parse_hyphenated(std::string_view s, std::array<std::uint8_t, 16>& out) {
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (char c : s)
    if (c != '-') hex += c;
  return hex.size() == 32 && parse_hex(hex, out);
}

// Why a text is no UUID, in the words of the "UUID parsing failed: " errors.
std::string explain(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // The lead byte tells how many bytes the character has, so the message shows it whole
      // instead of its first byte.
      std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // Positions count bytes from 1 in the full input: a bad character right after `urn:uuid:`
      // has `i` 0 and `offset` 9 and is reported at 10.
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
             std::string(body.substr(i, n)) + "` at " + std::to_string(i + offset + 1);
    }
    if (c == '-') {
      // Every hyphen is counted but only the first four places are kept, as a different count ends
      // in the group count error before `bounds` is read.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_digit(static_cast<char>(c)) < 0) {
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
             std::string(1, static_cast<char>(c)) + "` at " + std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple) return "invalid length: expected length 32 for simple format, found " + std::to_string(input.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  static constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t i = 0; i < 4; ++i) {
    // Groups are checked from the left, so the start of group `i` is known to be right and the
    // subtraction cannot wrap. A first hyphen at 7 instead of 8 gives "expected 8, found 7" for
    // group 0.
    if (bounds[i] != kStarts[i + 1] - 1) {
      return "invalid group length in group " + std::to_string(i) + ": expected " + std::to_string(kLengths[i]) +
             ", found " + std::to_string(bounds[i] - kStarts[i]);
    }
  }
  std::size_t last = input.size() > kStarts[4] ? input.size() - kStarts[4] : 0;
  return "invalid group length in group 4: expected 12, found " + std::to_string(last);
}

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Bytes 4, 6, 8 and 10 open the groups after the first, which gives 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

Result<Uuid> Uuid::parse(std::string_view text) {
  Uuid u;
  bool ok = false;
  if (text.size() == 32) {
    ok = parse_hex(text, u.bytes);
  } else if (text.size() == 36) {
    ok = parse_hyphenated(text, u.bytes);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    // 38 is 36 plus two braces; 45 below is 36 plus the 9 characters of the prefix.
    ok = parse_hyphenated(text.substr(1, 36), u.bytes);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    ok = parse_hyphenated(text.substr(9), u.bytes);
  }
  if (ok) return u;
  // uncoded: the words of the standard UUID parsers, which records of older versions carry
  return fail("UUID parsing failed: " + explain(text));
}

Uuid Uuid::new_v4() {
  Uuid u;
  randombytes_buf(u.bytes.data(), u.bytes.size());  // never fails; seeds itself
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10. 0xFF turns into 0x4F and 0xBF; the other 122 bits stay random.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace bjw
