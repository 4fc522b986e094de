// Written here rather than through ICU: the White_Space set is small and fixed,
// and the stores need nothing else of Unicode.
#include "unicode_trim.h"

namespace bjw {
namespace {

bool is_space_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the White_Space character at the start of `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) < 0x80) return is_space_cp(b(0)) ? 1 : 0;
  if (b(0) == 0xC2 && s.size() >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if ((b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && s.size() >= 3 &&
      (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return is_space_cp(c) ? 3 : 0;
  }
  return 0;
}

// Length of the White_Space character at the end of `s`, or 0.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace bjw
