#include "heuristics/learned_clean.h"

#include <algorithm>

#include "heuristics/address.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/check_ids.h"
#include "heuristics/learned_spam.h"
#include "heuristics/normalize.h"
#include "heuristics/shared_mail_domains.h"
#include "records/threat_category.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr Texts kCleanTemplate{"SAUBER ({}) – Domain {}{}{}", "CLEAN ({}) – domain {}{}{}",
                               "SAIN ({}) – domaine {}{}{}", "LIMPIO ({}) – dominio {}{}{}",
                               "PULITO ({}) – dominio {}{}{}"};
constexpr Texts kByUser{"Nutzer", "user", "utilisateur", "usuario", "utente"};
constexpr Texts kByModel{"KI", "AI", "IA", "IA", "IA"};
constexpr Texts kCleanSubject{", Betreff \"{}\"", ", subject \"{}\"", ", objet « {} »", ", asunto «{}»",
                              ", oggetto «{}»"};
constexpr Texts kOverturned{", verworfene Verdachtsmomente: {}", ", dismissed suspicions: {}",
                            ", soupçons écartés : {}", ", sospechas descartadas: {}", ", sospetti scartati: {}"};
constexpr Texts kSpamTemplate{"SPAM (Nutzer) – Domain {}{}{}", "SPAM (user) – domain {}{}{}",
                              "SPAM (utilisateur) – domaine {}{}{}", "SPAM (usuario) – dominio {}{}{}",
                              "SPAM (utente) – dominio {}{}{}"};
constexpr Texts kSpamAddressTemplate{"SPAM (Nutzer) – Adresse {}{}{}", "SPAM (user) – address {}{}{}",
                                     "SPAM (utilisateur) – adresse {}{}{}", "SPAM (usuario) – dirección {}{}{}",
                                     "SPAM (utente) – indirizzo {}{}{}"};
constexpr Texts kSpamSubject{", Betreff-Muster \"{}\"", ", subject pattern \"{}\"", ", modèle d'objet « {} »",
                             ", patrón de asunto «{}»", ", modello di oggetto «{}»"};
constexpr Texts kImpersonatedBrand{", vorgetäuschte Marke: {}", ", impersonated brand: {}", ", marque usurpée : {}",
                                   ", marca suplantada: {}", ", marchio contraffatto: {}"};

// Trimmed, line breaks as blanks, at most 70 characters and then "…".
std::string prompt_snippet(std::string_view text) {
  std::string flat(trim(text));
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  const std::u32string chars = code_points(flat);
  if (chars.size() <= 70) return flat;
  std::string cut;
  for (std::size_t i = 0; i < 70; ++i) append_utf8(cut, chars[i]);
  return cut + "…";
}

std::string render_clean_example(const LearnedCleanEntry& entry, Lang lang) {
  const std::string subject = entry.subject.empty() ? "" : fill(kCleanSubject, lang, {prompt_snippet(entry.subject)});
  const std::string overturned = entry.overturned.empty() ? "" : fill(kOverturned, lang, {join(entry.overturned, ", ")});
  const Texts& who = entry.confirmed_by == ConfirmationSource::User ? kByUser : kByModel;
  return fill(kCleanTemplate, lang, {who.in(lang), entry.from_domain, subject, overturned});
}

std::string render_spam_example(const LearnedSpamEntry& entry, Lang lang) {
  const std::string subject =
      entry.subject_fingerprint.empty() ? "" : fill(kSpamSubject, lang, {prompt_snippet(entry.subject_fingerprint)});
  const std::string brands = entry.brand_names.empty() ? "" : fill(kImpersonatedBrand, lang, {join(entry.brand_names, ", ")});
  // An entry that judges its address only (an unproven sender, a shared domain) names the address.
  if (entry.sender_unproven || is_shared_mail_domain(ascii_lower(entry.from_domain)))
    return fill(kSpamAddressTemplate, lang, {entry.from_address, subject, brands});
  return fill(kSpamTemplate, lang, {entry.from_domain, subject, brands});
}

template <class Entry>
struct Candidate {
  const Entry* entry;
  float score;
  std::uint64_t marked_at_unix;
};

// The domain an entry speaks for: none for a spam entry of an unproven sender.
std::string_view judged_domain(const LearnedCleanEntry& entry) { return entry.from_domain; }
std::string_view judged_domain(const LearnedSpamEntry& entry) {
  return entry.sender_unproven ? std::string_view() : std::string_view(entry.from_domain);
}

// Candidates with a score above 0, best first, newer first among equals, stable.
template <class Entry, class SubjectOf>
std::vector<Candidate<Entry>> rank(const std::vector<Entry>& entries, std::string_view key, std::string_view subject,
                                   SubjectOf subject_of) {
  std::vector<Candidate<Entry>> candidates;
  for (const Entry& entry : entries) {
    const float score =
        std::max(sender_domain_similarity(key, judged_domain(entry)), token_overlap_ratio(subject, subject_of(entry)));
    if (score > 0) candidates.push_back({&entry, score, entry.marked_at_unix});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.marked_at_unix > b.marked_at_unix;
  });
  return candidates;
}

}  // namespace

const LearnedCleanEntry* learned_clean_entry_for(std::string_view sender_address,
                                                 const std::vector<LearnedCleanEntry>& entries) {
  const std::string domain = sender_domain_lower(sender_address);
  for (const LearnedCleanEntry& entry : entries) {
    if (entry.from_domain.find('@') != std::string::npos) {
      if (!sender_address.empty() && equals_ignore_ascii_case(entry.from_domain, sender_address)) return &entry;
    } else if (const std::string entry_domain = ascii_lower(entry.from_domain);
               entry_domains_related(domain, entry_domain) && !is_shared_mail_domain(entry_domain)) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<LearnedCleanEntry> find_learned_clean_entry(std::string_view sender_address,
                                                          const std::vector<LearnedCleanEntry>& entries) {
  const LearnedCleanEntry* entry = learned_clean_entry_for(sender_address, entries);
  return entry ? std::optional<LearnedCleanEntry>(*entry) : std::nullopt;
}

Said::Value learned_clean_reason(const LearnedCleanEntry& entry) {
  // The bound only refuses a hostile nesting from a restored file; the program writes one text.
  if (entry.reason_text && render_text(*entry.reason_text, kGerman, kGerman, 64 * 1024))
    return Said::Value(*entry.reason_text);
  return Said::Value(entry.reason);
}

std::optional<AutoLearnedDto> auto_learned_for(std::string_view sender_address,
                                               const std::vector<LearnedCleanEntry>& entries) {
  const LearnedCleanEntry* entry = learned_clean_entry_for(sender_address, entries);
  if (entry == nullptr) return std::nullopt;
  AutoLearnedDto out{entry->reason, entry->confirm_count};
  if (TextRef meaning = learned_clean_reason(*entry).ref; !meaning.id.empty()) out.reason_text = std::move(meaning);
  return out;
}

bool check_learned_clean(std::string_view sender_address, ScanResult& result,
                         const std::vector<LearnedCleanEntry>& entries, bool autopilot_enabled,
                         bool sender_authenticated, Lang lang) {
  CheckReport report = new_check_report(check_id::kLearnedClean, lang);
  const LearnedCleanEntry* entry = learned_clean_entry_for(sender_address, entries);
  // An entry of an address (at a shared domain) names the address, not a domain.
  const bool by_address = entry != nullptr && entry->from_domain.find('@') != std::string::npos;
  const TextId match = by_address ? TextId::learned_clean_match_address : TextId::learned_clean_match;
  const TextId suppressed = by_address ? TextId::learned_clean_suppressed_address : TextId::learned_clean_suppressed;
  bool changed = false;
  if (entry == nullptr || (autopilot_enabled && entry->confirm_count < 2)) {
    set_detail(report, Said(TextId::learned_clean_no_clean_match), lang);
  } else if (const Said::Value reason = learned_clean_reason(*entry); !sender_authenticated) {
    set_detail(report,
               Said(TextId::frame_then, {Said(match, {entry->from_domain, reason}),
                                         Said(entry->confirmed_by == ConfirmationSource::Ai
                                                  ? TextId::learned_clean_not_applied
                                                  : TextId::learned_clean_not_authenticated)}),
               lang);
  } else {
    for (CheckReport& cleared : result.checks) {
      const CheckInfo* info = find_check(cleared.id);
      if (cleared.findings.empty() || info == nullptr || !info->cleared_by_learned_clean) continue;
      cleared.findings.clear();
      set_detail(cleared, Said(suppressed, {detail_value(cleared), entry->from_domain, reason}),
                 lang);
      changed = true;
    }
    set_detail(report, Said(match, {entry->from_domain, reason}), lang);
  }
  // Also rebuilds the flat findings from the reports just cleared.
  replace_check_report(result, std::move(report));
  return changed;
}

float sender_domain_similarity(std::string_view key, std::string_view entry_domain) {
  const std::string domain = ascii_lower(entry_domain);
  if (domain.empty() || key.empty()) return 0;
  if (is_shared_mail_domain(key)) return 0;
  return domains_related(key, domain) ? 2.0f : 0.0f;
}

std::set<std::string> subject_token_set(std::string_view text) {
  std::set<std::string> tokens;
  std::string piece;
  std::size_t chars = 0;
  bool has_non_digit = false;
  auto flush = [&] {
    if (chars >= 4 && has_non_digit) tokens.insert(piece);
    piece.clear();
    chars = 0;
    has_non_digit = false;
  };
  for (char32_t c : code_points(normalize_for_matching(text))) {
    if (!is_alphanumeric(c)) {
      flush();
      continue;
    }
    append_utf8(piece, c);
    ++chars;
    has_non_digit = has_non_digit || c < U'0' || c > U'9';
  }
  flush();
  return tokens;
}

float token_overlap_ratio(std::string_view a, std::string_view b) {
  const std::set<std::string> ta = subject_token_set(a);
  const std::set<std::string> tb = subject_token_set(b);
  std::size_t common = 0;
  for (const std::string& token : ta) common += tb.count(token);
  const std::size_t smaller = std::min(ta.size(), tb.size());
  if (common < 2 || smaller == 0) return 0;
  const float ratio = static_cast<float>(common) / static_cast<float>(smaller);
  return ratio >= 0.5f ? ratio : 0.0f;
}

std::optional<std::string> select_similar_learned_entries(const MailMessage& message,
                                                          const std::vector<LearnedCleanEntry>& clean,
                                                          const std::vector<LearnedSpamEntry>& spam, Lang lang) {
  const std::string key = domain_of_address(message.from_address);
  const auto clean_ranked =
      rank(clean, key, message.subject, [](const LearnedCleanEntry& e) -> std::string_view { return e.subject; });
  const auto spam_ranked = rank(spam, key, message.subject,
                                [](const LearnedSpamEntry& e) -> std::string_view { return e.subject_fingerprint; });
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < clean_ranked.size() && i < 3; ++i)
    pieces.push_back(render_clean_example(*clean_ranked[i].entry, lang));
  for (std::size_t i = 0; i < spam_ranked.size() && i < 3; ++i)
    pieces.push_back(render_spam_example(*spam_ranked[i].entry, lang));
  if (pieces.empty()) return std::nullopt;
  return join(pieces, " | ");
}

}  // namespace bjw
