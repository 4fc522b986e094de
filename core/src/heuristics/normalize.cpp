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
  for (char32_t c : code_points(text)) {
    for (char32_t l : lower_case_of(c)) {
      const std::string_view folded = fold(l);
      if (!folded.empty()) {
        out.append(folded);
      } else {
        append_utf8(out, l);
      }
    }
  }
  return out;
}

}  // namespace bjw
