#include "mail/mail_message.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace bjw {
namespace {

// Length of the UTF-8 sequence at text[i] when it encodes a White_Space
// character, else 0 (an invalid byte counts as not white space).
std::size_t white_space_length_at(std::string_view text, std::size_t i) {
  std::int32_t pos = static_cast<std::int32_t>(i);
  const auto size = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(text.data(), pos, size, c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(pos) - i : 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = white_space_length_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // Walk forward and remember where the last non-white-space character ends.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = white_space_length_at(text, i);
    if (n > 0) {
      i += n;
    } else {
      std::int32_t pos = static_cast<std::int32_t>(i);
      U8_FWD_1(text.data(), pos, static_cast<std::int32_t>(text.size()));
      i = static_cast<std::size_t>(pos);
      end = i;
    }
  }
  return text.substr(0, end);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = white_space_length_at(text, i);
    if (n > 0) {
      i += n;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(trim_white_space(text.substr(0, eq))), remove_white_space(text.substr(eq + 1))};
}

bool is_dkim_signature_header(const std::pair<std::string, std::string>& header) {
  constexpr std::string_view want = "dkim-signature";
  const std::string_view name = trim_white_space(header.first);
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace bjw
