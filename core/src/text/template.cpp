#include "text/template.h"

#include <cstddef>

namespace bjw {

std::string fill(std::string_view pattern, std::span<const std::string_view> args) {
  const std::string_view* arg = args.data();
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = pattern.substr(open + 1, close - open - 1);
    std::size_t index = 0;
    bool placeholder = true;
    if (inside.empty()) {
      index = next;
    } else if (inside.size() <= 3) {
      for (char c : inside) {
        if (c < '0' || c > '9') placeholder = false;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
    } else {
      placeholder = false;
    }
    if (!placeholder || index >= args.size()) {
      if (placeholder && inside.empty()) ++next;
      out.append(pattern.substr(i, open + 1 - i));
      i = open + 1;
      continue;
    }
    if (inside.empty()) ++next;
    out.append(pattern.substr(i, open - i));
    out.append(arg[index]);
    i = close + 1;
  }
  out.append(pattern.substr(i));
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace bjw
