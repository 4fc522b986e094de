#include "heuristics/claimed_identities.h"

#include <algorithm>

#include "heuristics/brand_table.h"
#include "heuristics/content_signals.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const StaticRegex kIdentityPattern{
    "Identitaets",
    R"re((?:(?i:guten tag,?\s+|hallo,?\s+|dear\s+|liebe[r]?\s+))?\b([A-ZÄÖÜ][\wÄÖÜäöüß.\-]{1,24}(?:\s+[A-ZÄÖÜ][\wÄÖÜäöüß.\-]{1,24})?)[\s-]*(?i:mitglied|kunde|kundin|team|kundenservice|sicherheitsteam|support)\b|(?i:ihr[e]?)\s+([A-ZÄÖÜ][\wÄÖÜäöüß.\-]{1,24})[\s-]*(?i:konto)\b|(?i:your)\s+([A-ZÄÖÜ][\wÄÖÜäöüß.\-]{1,24})\s+(?i:account)\b|(?i:dear)\s+([A-ZÄÖÜ][\wÄÖÜäöüß.\-]{1,24})\s+(?i:member|customer)\b)re"};

}  // namespace

std::string trim_code_points(std::string_view text, bool (*keep)(char32_t)) {
  const std::u32string cps = code_points(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && !keep(cps[b])) ++b;
  while (e > b && !keep(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
  return out;
}

std::vector<std::string> extract_claimed_identities(const std::optional<std::string>& display_name,
                                                    std::string_view subject, std::string_view body) {
  std::string text = display_name.value_or("");
  text.append(" ").append(subject).append(" ").append(body);
  std::vector<std::string> identities;
  const std::string lowered = to_lower(text);
  static const PhraseList brand_names = [] {
    std::vector<std::string_view> names;
    for (const Brand& brand : brand_table()) names.push_back(brand.name);
    return PhraseList(names);
  }();
  // A brand name inside a longer word ("groups", "otherwise") is no claim to be that brand.
  identities = brand_names.found_as_words_in(lowered);
  kIdentityPattern->for_each(text, [&](const Match& m) {
    std::size_t g = 1;
    while (g < 4 && !m.has_group(g)) ++g;
    std::string identity = to_lower(trim_code_points(m.group(g), is_alphanumeric));
    if (identity.size() >= 3 && std::find(identities.begin(), identities.end(), identity) == identities.end())
      identities.push_back(std::move(identity));
    return true;
  });
  return identities;
}

}  // namespace bjw
