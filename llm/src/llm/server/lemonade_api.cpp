/*
 * Copies the text outside the tags piece by piece and trims once at the end, so blanks around a
 * block removed from the middle stay.
 */
#include "llm/server/lemonade_api.h"

#include "text/unicode.h"

namespace bjw {

std::string strip_think_blocks(std::string_view text) {
  static constexpr std::string_view open = "<think>";
  static constexpr std::string_view close = "</think>";
  std::string out;
  std::string_view rest = text;
  while (true) {
    const auto start = rest.find(open);
    if (start == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, start));
    // The search starts at the opening tag, so a stray "</think>" before it stays in the text.
    const auto end = rest.find(close, start);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + close.size());
  }
  return std::string(trim(out));
}

}  // namespace bjw
