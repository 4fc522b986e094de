#pragma once
// The domain check: the sender domain alone. Lookalikes of well-known domains,
// punycode labels, and labels that mix Latin, Cyrillic and Greek letters.
#include <cstddef>
#include <string_view>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_domain(std::string_view sender_address, Lang lang);

// Levenshtein distance over code points, one row of the table.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

}  // namespace bjw
