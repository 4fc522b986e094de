#pragma once
// The brands that messages commonly impersonate, with their official domains,
// and the domains against which sender lookalikes are measured.
#include <array>
#include <span>
#include <string_view>

namespace bjw {

struct Brand {
  std::string_view name;  // lower case, the form other checks search for
  std::span<const std::string_view> domains;
  std::string_view market = "de";  // the language whose market it serves: "de", "en", "fr", "es", "it"
  std::string_view source = {};    // where the row comes from (the market rows)
};

// The 54 brands of the German table in their fixed order, then the brands
// that phishing in each of the five languages' markets imitates most
// (brand_markets.inc).
std::span<const Brand> brand_table();

// The 24 known domains for the lookalike measure in their fixed order, then
// the first official domain of each market brand.
std::span<const std::string_view> known_brand_domains();

// True when `domain` (lower case) is one of the official domains of the brand
// named `brand_name` (ASCII case ignored) or a sub-domain of one. False for a
// name that is not in the table.
bool brand_owns_domain(std::string_view brand_name, std::string_view domain);

// True when some brand of the table owns `domain` (lower case).
bool any_brand_owns_domain(std::string_view domain);

}  // namespace bjw
