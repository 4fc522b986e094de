#include "heuristics/normalize.h"

#include "text/unicode.h"

namespace bjw {
namespace {

std::string_view fold(char32_t c) {
  switch (c) {
    case U'ß': return "ss";
    case U'à': case U'á': case U'â': return "a";
    case U'ä': return "ae";
    case U'ç': return "c";
    case U'è': case U'é': case U'ê': return "e";
    case U'ì': case U'í': case U'î': return "i";
    case U'ñ': return "n";
    case U'ò': case U'ó': case U'ô': return "o";
    case U'ö': return "oe";
    case U'ù': case U'ú': case U'û': return "u";
    case U'ü': return "ue";
    default: return {};
  }
}

}  // namespace

std::string normalize_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // ASCII bytes lower-case on their own; the runs between them are decoded. No
  // UTF-8 sequence, valid or not, holds an ASCII byte, so the runs split none.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    for (char32_t c : code_points(text.substr(i, end - i))) {
      for (char32_t l : lower_case_of(c)) {
        const std::string_view folded = fold(l);
        if (!folded.empty()) {
          out.append(folded);
        } else {
          append_utf8(out, l);
        }
      }
    }
    i = end;
  }
  return out;
}

}  // namespace bjw
