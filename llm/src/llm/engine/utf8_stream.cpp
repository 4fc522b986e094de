#include "llm/engine/utf8_stream.h"

#include <cstddef>

#include "text/unicode.h"

namespace bjw {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts; 0 when it starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead` (excludes overlong forms, surrogates and
// code points above U+10FFFF).
bool valid_second(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

// How many bytes at the end form the valid start of a character that later
// bytes may complete.
std::size_t unfinished_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const std::size_t start = bytes.size() - k;
    const auto lead = static_cast<unsigned char>(bytes[start]);
    if (is_continuation(lead)) continue;
    const std::size_t need = sequence_length(lead);
    if (need <= k) return 0;
    if (k >= 2 && !valid_second(lead, static_cast<unsigned char>(bytes[start + 1]))) return 0;
    for (std::size_t i = start + 2; i < bytes.size(); ++i) {
      if (!is_continuation(static_cast<unsigned char>(bytes[i]))) return 0;
    }
    return k;
  }
  return 0;
}

}  // namespace

std::string Utf8Stream::push(std::string_view bytes) {
  held_.append(bytes);
  const std::size_t keep = unfinished_tail(held_);
  std::string text = make_valid_utf8(std::string_view(held_).substr(0, held_.size() - keep));
  held_.erase(0, held_.size() - keep);
  return text;
}

std::string Utf8Stream::finish() {
  std::string text = make_valid_utf8(held_);
  held_.clear();
  return text;
}

}  // namespace bjw
