#include "heuristics/address.h"

#include <algorithm>

#include "heuristics/check_helpers.h"
#include "text/unicode.h"

namespace bjw {

const std::string* first_header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [header_name, value] : headers) {
    if (equals_ignore_ascii_case(header_name, name)) return &value;
  }
  return nullptr;
}

std::string domain_of_address(std::string_view address) {
  const std::size_t at = address.rfind('@');
  std::string_view domain = trim(at == std::string_view::npos ? address : address.substr(at + 1));
  while (domain.ends_with('>')) domain.remove_suffix(1);
  return ascii_lower(domain);
}

bool domains_related(std::string_view a, std::string_view b) {
  const auto is_sub_domain = [](std::string_view sub, std::string_view parent) {
    return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
  };
  return a == b || is_sub_domain(a, b) || is_sub_domain(b, a);
}

std::optional<std::string> extract_header_address(std::string_view value) {
  const std::string_view trimmed = trim(value);
  const std::size_t open = trimmed.find('<');
  const std::size_t close = trimmed.find('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    return std::string(trim(trimmed.substr(open + 1, close - open - 1)));
  }
  if (trimmed.find('@') != std::string_view::npos) return std::string(trimmed);
  return std::nullopt;
}

namespace {

std::string_view before_first_of(std::string_view text, std::string_view stops) {
  return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

}  // namespace

std::vector<std::string> bracketed_items(std::string_view value) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    items.push_back(ascii_lower(trim(value.substr(open + 1, close - open - 1))));
    pos = close + 1;
  }
  return items;
}

std::string_view bracketed_item_host(std::string_view item) {
  if (item.starts_with("mailto:")) return after_last_at(before_first_of(item.substr(7), "?"));
  const std::size_t scheme = item.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view authority = after_last_at(before_first_of(item.substr(scheme + 3), "/?#"));
  return before_first_of(authority, ":");
}

}  // namespace bjw
