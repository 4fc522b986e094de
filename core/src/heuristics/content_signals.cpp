#include "heuristics/content_signals.h"

#include <algorithm>

#include "heuristics/brand_table.h"
#include "heuristics/claimed_identities.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/check_ids.h"
#include "heuristics/normalize.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

PhraseList::PhraseList(std::span<const std::string_view> phrases)
    : phrases_(phrases.begin(), phrases.end()), prefixes_(65536, false) {
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    const std::string_view p = phrases_[i];
    if (p.size() < 2) continue;  // searched on their own
    const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
    by_prefix_.emplace_back(key, static_cast<std::uint16_t>(i));
    prefixes_[key] = true;
  }
  std::sort(by_prefix_.begin(), by_prefix_.end());
}

std::vector<std::string> PhraseList::found_in(std::string_view lowered) const { return search(lowered, false); }

std::vector<std::string> PhraseList::found_as_words_in(std::string_view lowered) const {
  return search(lowered, true);
}

std::vector<std::string> PhraseList::search(std::string_view lowered, bool whole_words) const {
  const auto counts = [&](std::size_t pos, std::string_view phrase) {
    return !whole_words || stands_as_word(lowered, pos, phrase.size());
  };
  std::vector<bool> found(phrases_.size(), false);
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    if (phrases_[i].size() >= 2) continue;
    for (std::size_t pos = lowered.find(phrases_[i]); pos != std::string_view::npos && !found[i];
         pos = lowered.find(phrases_[i], pos + 1))
      found[i] = counts(pos, phrases_[i]);
  }
  std::size_t missing = by_prefix_.size();
  for (std::size_t pos = 0; pos + 1 < lowered.size() && missing > 0; ++pos) {
    const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(lowered[pos]) << 8 |
                                                static_cast<unsigned char>(lowered[pos + 1]));
    if (!prefixes_[key]) continue;
    auto it = std::lower_bound(by_prefix_.begin(), by_prefix_.end(), std::pair<std::uint16_t, std::uint16_t>(key, 0));
    for (; it != by_prefix_.end() && it->first == key; ++it) {
      if (found[it->second]) continue;
      if (lowered.substr(pos).starts_with(phrases_[it->second]) && counts(pos, phrases_[it->second])) {
        found[it->second] = true;
        --missing;
      }
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < phrases_.size(); ++i)
    if (found[i]) out.emplace_back(phrases_[i]);
  return out;
}

WordPhraseTable::WordPhraseTable(std::span<const SourcedPhrase> phrases) {
  const auto add = [&](const std::string& key, std::string_view shown) {
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return;
    keys_.push_back(key);
    shown_.push_back(shown);
  };
  for (const SourcedPhrase& row : phrases) {
    const std::string key = normalize_for_matching(row.phrase);
    add(key, row.phrase);
    if (key.find('\'') == std::string::npos) continue;
    std::string typographic;
    for (char c : key) typographic += c == '\'' ? std::string("\u2019") : std::string(1, c);
    add(typographic, row.phrase);
  }
  const std::vector<std::string_view> views(keys_.begin(), keys_.end());
  list_.emplace(views);
}

std::vector<std::string> WordPhraseTable::found_in(std::string_view normalized) const {
  std::vector<std::string> out;
  for (const std::string& key : list_->found_as_words_in(normalized)) {
    const auto at = static_cast<std::size_t>(std::find(keys_.begin(), keys_.end(), key) - keys_.begin());
    if (std::find(out.begin(), out.end(), shown_[at]) == out.end()) out.emplace_back(shown_[at]);
  }
  return out;
}

const WordPhraseTable& urgency_phrase_table() {
  static const WordPhraseTable table(urgency_phrases());
  return table;
}

CheckReport check_content_signals(std::string_view subject, const std::optional<std::string>& display_name,
                                  std::string_view sender_address, Lang lang) {
  CheckReport report = new_check_report(check_id::kContentSignals, lang);
  if (const auto phrases = urgency_phrase_table().found_in(normalize_for_matching(subject)); !phrases.empty())
    report.findings.push_back(
        heuristic_finding(ThreatCategory::Phishing, 0.35f,
                          Said(TextId::content_signals_subject_urgency_reason, {join(phrases, ", ")}), lang));
  if (display_name) {
    const std::string name = to_lower(*display_name);
    const std::string domain = to_lower(after_last_at(sender_address));
    // Whole words only: "Mailing List" names no "ing", "Groups" no "ups".
    for (const std::string& brand : brand_name_list().found_as_words_in(name)) {
      if (brand_owns_domain(brand, domain)) continue;
      report.findings.push_back(
          heuristic_finding(ThreatCategory::LookalikeDomain, 0.55f,
                            Said(TextId::content_signals_display_name_brand_reason, {brand, domain}), lang));
      break;
    }
  }
  set_detail(
      report,
      report.findings.empty() ? Said(TextId::content_signals_no_content_signal) : joined_reasons(report.findings),
      lang);
  return report;
}

}  // namespace bjw
