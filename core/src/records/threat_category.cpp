/*
 * Finds a label in the shared name table by comparing both sides in lower case, and turns the
 * index of the match into the enum value.
 */
#include "records/threat_category.h"

namespace bjw {

namespace {
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<ThreatCategory> parse_threat_category(std::string_view label) {
  // 7 is the length of `JobScam` and 21 that of `CryptoInvestmentFraud`, the shortest and the
  // longest name, so other lengths need no search.
  if (label.size() < 7 || label.size() > 21) return std::nullopt;
  for (std::size_t i = 0; i < kThreatCategoryCount; ++i) {
    std::string_view name = kThreatCategoryNames[i];
    if (name.size() != label.size()) continue;
    bool equal = true;
    for (std::size_t k = 0; k < name.size() && equal; ++k) equal = ascii_lower(name[k]) == ascii_lower(label[k]);
    if (equal) return static_cast<ThreatCategory>(i);
  }
  return std::nullopt;
}

}  // namespace bjw
