#include "text/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace bjw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Next code point at i (advanced); invalid sequences give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t pos = 0;
  while (pos < length) {
    if (s[pos] < 0x80) {
      ++pos;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string make_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) append_utf8(out, next_code_point(text, i));
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  std::uint8_t buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    n = 0;
    U8_APPEND_UNSAFE(buf, n, kReplacement);
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::u32string lower_case_of(char32_t c) {
  if (c < 0x80) return std::u32string(1, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  UChar in[U16_MAX_LENGTH] = {};
  std::int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in, in_length, U16_MAX_LENGTH, static_cast<UChar32>(c), error);
  UChar lower[8] = {};  // the longest full lower-case mapping has three characters
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strToLower(lower, 8, in, in_length, "", &status);
  if (error || U_FAILURE(status)) return std::u32string(1, c);
  std::u32string out;
  for (std::int32_t i = 0; i < length;) {
    UChar32 l = 0;
    U16_NEXT(lower, i, length, l);
    out.push_back(static_cast<char32_t>(l));
  }
  return out;
}

namespace {

std::string normalize_with(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = instance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  if (U_FAILURE(status)) return make_valid_utf8(text);
  icu::UnicodeString n = form->normalize(u, status);
  if (U_FAILURE(status)) return make_valid_utf8(text);
  n.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_nfc(std::string_view text) { return normalize_with(text, icu::Normalizer2::getNFCInstance); }
std::string to_nfkc(std::string_view text) { return normalize_with(text, icu::Normalizer2::getNFKCInstance); }

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : code_points(text))
    if (!is_bidi_control(c)) append_utf8(out, c);
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }
bool is_bidi_control(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL); }
bool is_invisible(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool stands_as_word(std::string_view text, std::size_t pos, std::size_t length) {
  if (pos > 0) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto at = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_PREV(s, 0, at, c);
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) return false;
  }
  std::size_t after = pos + length;
  return after >= text.size() || !is_alphanumeric(next_code_point(text, after));
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto pos = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(s, static_cast<std::int32_t>(begin), pos, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_white_space(next_code_point(text, i));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace bjw
