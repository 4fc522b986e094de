#include "heuristics/learned_spam.h"

#include <algorithm>

#include "heuristics/address.h"
#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "heuristics/common_words.h"
#include "heuristics/normalize.h"
#include "heuristics/shared_mail_domains.h"
#include "text/unicode.h"

namespace bjw {

namespace {

// `word` stands in `text` as a word of its own: a learned "post" is no claim in "Postfach".
bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1))
    if (stands_as_word(text, pos, word.size())) return true;
  return false;
}

std::optional<ScanFinding> first_rule(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries,
                                      bool sender_authenticated, Lang lang) {
  auto finding = [lang](float confidence, const Said& reason) {
    return heuristic_finding(ThreatCategory::Blocklisted, confidence, reason, lang);
  };
  const std::string address = ascii_lower(message.from_address);
  const std::string domain(after_last_at(address));

  for (const LearnedSpamEntry& entry : entries)
    if (ascii_lower(entry.from_address) == address && !(entry.sender_unproven && sender_authenticated))
      return finding(0.9f, Said(TextId::learned_spam_same_address, {address}));
  // Many unrelated people share a free-mail domain: an entry of one of them
  // (also one stored or restored before this rule) speaks only for its address.
  if (!is_shared_mail_domain(domain))
    for (const LearnedSpamEntry& entry : entries)
      if (!entry.sender_unproven && entry_domains_related(domain, entry.from_domain) &&
          !is_shared_mail_domain(ascii_lower(entry.from_domain)))
        return finding(0.75f, Said(TextId::learned_spam_related_domain, {domain, entry.from_domain}));
  // The subject template stays with its sender, whom the rules above already
  // catch: "Ihre Rechnung #" of another sender is no sign (it only picks the
  // model's examples, select_similar_learned_entries).

  const std::string name_and_subject = normalize_for_matching(message.from_name.value_or("") + " " + message.subject);
  for (const LearnedSpamEntry& entry : entries)
    for (const std::string& brand : entry.brand_names)
      if (learnable_brand_name(brand) && contains_word(name_and_subject, normalize_for_matching(brand)) &&
          !brand_owns_domain(brand, domain))
        return finding(0.5f, Said(TextId::learned_spam_misused_brand, {brand}));
  return std::nullopt;
}

}  // namespace

bool learnable_brand_name(std::string_view name) {
  // The table's names in the matching form, folded once.
  static const std::vector<std::string> kFoldedBrands = [] {
    std::vector<std::string> out;
    for (const Brand& brand : brand_table()) out.push_back(normalize_for_matching(brand.name));
    return out;
  }();
  const std::string folded = normalize_for_matching(name);
  if (std::find(kFoldedBrands.begin(), kFoldedBrands.end(), folded) != kFoldedBrands.end()) return true;
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < folded.size();) {
    const std::size_t end = std::min(folded.find(' ', start), folded.size());
    if (end > start) words.emplace_back(std::string_view(folded).substr(start, end - start));
    start = end + 1;
  }
  if (words.empty() || is_common_word(words.front())) return false;
  return !std::all_of(words.begin(), words.end(), [](std::string_view word) { return is_common_word(word); });
}

bool entry_domains_related(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && domains_related(a, b);
}

std::string compute_subject_fingerprint(std::string_view subject) {
  const std::string lowered = to_lower(subject);
  std::string hashed;
  for (std::size_t i = 0; i < lowered.size();) {
    if (lowered[i] >= '0' && lowered[i] <= '9') {
      hashed += '#';
      while (i < lowered.size() && lowered[i] >= '0' && lowered[i] <= '9') ++i;
    } else {
      hashed += lowered[i++];
    }
  }
  return collapse_white_space(hashed);
}

CheckReport check_learned_spam(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries,
                               bool sender_authenticated, Lang lang) {
  CheckReport report = new_check_report(check_id::kLearnedSpam, lang);
  if (entries.empty()) {
    set_detail(report, Said(TextId::learned_spam_empty_list), lang);
  } else if (is_delivery_notification_sender(message.from_address)) {
    report.ran = false;
    set_detail(report, Said(TextId::learned_spam_delivery_notification), lang);
  } else if (std::optional<ScanFinding> found = first_rule(message, entries, sender_authenticated, lang)) {
    set_detail_to_reason(report, *found);
    report.findings.push_back(std::move(*found));
  } else {
    set_detail(report, Said(TextId::learned_spam_no_spam_match), lang);
  }
  return report;
}

}  // namespace bjw
