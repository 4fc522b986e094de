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

const PhraseList& brand_name_list() {
  static const PhraseList list = [] {
    std::vector<std::string_view> names;
    for (const Brand& brand : brand_table()) names.push_back(brand.name);
    return PhraseList(names);
  }();
  return list;
}

namespace {

// A possessive or article in front of a claimed name ("Ihr PayPal-Team",
// "your Acme account", "the Acme team") is not part of the name.
constexpr std::string_view kNameLeads[] = {"ihr ", "ihre ", "euer ", "dein ", "deine ", "das ", "der ", "die ",
                                           "your ", "the ", "votre ", "ton ", "tu ", "su ", "il ", "la "};

std::string claimed_name(std::string_view capture) {
  std::string name = to_lower(trim_code_points(capture, is_alphanumeric));
  for (std::string_view lead : kNameLeads)
    if (name.starts_with(lead)) return to_lower(trim_code_points(name.substr(lead.size()), is_alphanumeric));
  return name;
}

void add_once(std::vector<std::string>& list, std::string name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

// Greeting lines of the five languages after which the next line signs the mail.
constexpr std::string_view kClosings[] = {
    "mit freundlichen grüßen", "mit freundlichen grüssen", "freundliche grüße", "viele grüße", "beste grüße",
    "best regards", "kind regards", "regards", "sincerely", "yours sincerely", "cordialement", "bien cordialement",
    "salutations", "atentamente", "saludos", "un saludo", "cordiali saluti", "distinti saluti", "saluti"};

// The line after a closing greeting, lower case: the sign-off.
std::vector<std::string> sign_off_lines(std::string_view body) {
  std::vector<std::string> out;
  const std::string lowered = to_lower(body);
  std::string_view rest = lowered;
  bool after_closing = false;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty()) continue;
    if (after_closing) out.emplace_back(line);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == ',' || bare.back() == '.' || bare.back() == '!')) bare.remove_suffix(1);
    after_closing = std::find(std::begin(kClosings), std::end(kClosings), bare) != std::end(kClosings);
  }
  return out;
}

}  // namespace

std::vector<std::string> extract_claimed_identities(const std::optional<std::string>& display_name,
                                                    std::string_view subject, std::string_view body) {
  std::vector<std::string> identities;
  // A brand counts where the sender stands as it: the display name, a sign-off
  // after a closing greeting, and the claim phrases below. A brand that a text
  // only mentions ("works with Microsoft Word", "bottom", "groups") claims
  // nothing, and only whole words count.
  if (display_name) identities = brand_name_list().found_as_words_in(to_lower(*display_name));
  for (const std::string& line : sign_off_lines(body))
    for (std::string& brand : brand_name_list().found_as_words_in(line)) add_once(identities, std::move(brand));
  std::string text = display_name.value_or("");
  text.append(" ").append(subject).append(" ").append(body);
  kIdentityPattern->for_each(text, [&](const Match& m) {
    std::size_t g = 1;
    while (g < 4 && !m.has_group(g)) ++g;
    std::string identity = claimed_name(m.group(g));
    // A claimed name holding a brand as a word of its own is that brand.
    // Another name counts only in an account claim ("Ihr X-Konto", "your X
    // account", "Dear X customer"): "USB support" or "The Mondo Dev Team" name
    // a product or a project, not who sends the mail.
    if (auto brands = brand_name_list().found_as_words_in(identity); !brands.empty())
      add_once(identities, std::move(brands.front()));
    else if (g > 1 && identity.size() >= 3)
      add_once(identities, std::move(identity));
    return true;
  });
  return identities;
}

}  // namespace bjw
