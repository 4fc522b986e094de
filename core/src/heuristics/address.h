#pragma once
// Address, domain and header-list helpers shared by the header checks. Pure
// functions; none fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bjw {

// A message's top-level header fields (name, raw value) in message order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header whose name equals `name` ignoring ASCII case
// (names are not trimmed); nullptr when there is none. Points into `headers`.
const std::string* first_header_value(const HeaderList& headers, std::string_view name);

// The text after the last "@" (all of it without "@"), trimmed, trailing ">"
// removed, A-Z lowered; may be empty.
std::string domain_of_address(std::string_view address);
// a equals b, or one ends with "." followed by the other (bytes; pass lower-cased domains).
bool domains_related(std::string_view a, std::string_view b);
// The address of a header value: the trimmed text between the first "<" and the
// first ">" after it (possibly empty), else the whole trimmed value when it
// holds "@", else none.
std::optional<std::string> extract_header_address(std::string_view value);

// The items of a list header value (List-Unsubscribe and the like): the text
// between each "<" and the next ">", left to right, trimmed and A-Z lowered;
// text outside angle brackets is ignored.
std::vector<std::string> bracketed_items(std::string_view value);
// The host one such item names: for "mailto:" the part after the last "@" of
// the address before any "?", for an item with "://" the host without user
// information and port; "" for any other item. Points into `item`.
std::string_view bracketed_item_host(std::string_view item);

}  // namespace bjw
