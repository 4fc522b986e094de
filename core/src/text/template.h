#pragma once
// The template filler of every user-visible text. "{}" takes the next argument
// in order, "{N}" (decimal N) the argument N, both mixed in one template; the
// "{}" counter is not moved by "{N}". A placeholder without an argument, and any
// other brace, stays as written. Arguments are inserted once and never scanned
// again, so an argument holding "{}" is safe.
//
//   fill("{} ({})", {detail, note})              -> "detail (note)"
//   fill("{1}: {} and {}", {"x", "y"})           -> "y: x and y"
//   fill("{} weiche(s) Warnsignal(e)", {std::to_string(n)})
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/texts.h"

namespace bjw {

std::string fill(std::string_view pattern, std::span<const std::string_view> args);
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return fill(pattern, std::span<const std::string_view>(args.begin(), args.size()));
}

// The text of `texts` in the language `lang`, filled with `args`.
inline std::string fill(const Texts& texts, Lang lang, std::initializer_list<std::string_view> args) {
  return fill(texts.in(lang), args);
}

// The pieces with `separator` between them: join({"a", "b"}, "; ") -> "a; b".
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace bjw
