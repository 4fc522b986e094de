#include "heuristics/domain.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "text/unicode.h"

namespace bjw {

namespace {

enum Script : unsigned { kLatin = 1, kCyrillic = 2, kGreek = 4 };

unsigned script_of(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F)) return kLatin;
  if (c >= 0x400 && c <= 0x4FF) return kCyrillic;
  if (c >= 0x370 && c <= 0x3FF) return kGreek;
  return 0;
}

bool mixes_scripts(std::string_view label) {
  bool non_ascii = false;
  unsigned scripts = 0;
  for (char32_t c : code_points(label)) {
    non_ascii = non_ascii || c > 0x7F;
    scripts |= script_of(c);
  }
  return non_ascii && (scripts & (scripts - 1)) != 0;  // two or more bits set
}

std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

bool is_known_domain(std::string_view domain) {
  for (std::string_view known : known_brand_domains())
    if (known == domain) return true;
  return false;
}

}  // namespace

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(a.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t j = 1; j <= b.size(); ++j) {
    std::size_t diagonal = row[0];
    row[0] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t above = row[i];
      row[i] = std::min({row[i] + 1, row[i - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[a.size()];
}

CheckReport check_domain(std::string_view sender_address, Lang lang) {
  CheckReport report = new_check_report(check_id::kDomain, lang, false);
  if (sender_address.find('@') == std::string_view::npos) {
    set_detail(report, Said(TextId::frame_no_sender_domain), lang);
    return report;
  }
  report.ran = true;
  const std::string domain = sender_domain_lower(sender_address);

  // A brand's own domains and their sub-domains (amazon.fr, gmx.at, mail.paypal.com)
  // are no lookalikes of its other domains.
  if (!is_known_domain(domain) && !any_brand_owns_domain(domain)) {
    const std::u32string chars = code_points(domain);
    for (std::string_view known : known_brand_domains()) {
      // The distance is at least the difference in length: skip hopeless pairs cheaply.
      if (chars.size() + 2 < known.size() || known.size() + 2 < chars.size()) continue;
      if (edit_distance(code_points(known), chars) < 3) {
        report.findings.push_back(heuristic_finding(ThreatCategory::LookalikeDomain, 0.65f,
                                                    Said(TextId::domain_lookalike, {domain, known}), lang));
        break;
      }
    }
  }

  const std::vector<std::string_view> labels = split_labels(domain);
  bool punycode = false;
  for (std::string_view label : labels) {
    if (label.size() >= 4 && label.starts_with("xn--")) {
      report.findings.push_back(
          heuristic_finding(ThreatCategory::UnicodeDomain, 0.55f, Said(TextId::domain_punycode, {domain}), lang));
      punycode = true;
      break;
    }
  }
  if (!punycode) {
    for (std::string_view label : labels) {
      if (mixes_scripts(label)) {
        report.findings.push_back(
            heuristic_finding(ThreatCategory::UnicodeDomain, 0.7f, Said(TextId::domain_mixed_scripts, {domain}), lang));
        break;
      }
    }
  }

  if (report.findings.empty()) {
    set_detail(report, Said(TextId::domain_no_pattern, {domain}), lang);
  } else {
    set_detail(report, joined_reasons(report.findings), lang);
  }
  return report;
}

}  // namespace bjw
