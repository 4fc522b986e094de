#include "heuristics/domain.h"

#include <unicode/uspoof.h>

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

// A name shorter than this is not recognised in a one-letter variant.
constexpr std::size_t kMinRecognisedName = 5;

// ICU's confusable skeleton (UTS #39) of a domain, empty when ICU fails.
std::string spoof_skeleton(std::string_view domain) {
  static USpoofChecker* const checker = [] {
    UErrorCode err = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&err);
    return U_SUCCESS(err) ? c : nullptr;
  }();
  if (checker == nullptr || domain.size() > 1024) return {};
  char out[4096];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uspoof_getSkeletonUTF8(checker, 0, domain.data(), static_cast<int32_t>(domain.size()), out,
                                           sizeof out, &err);
  if (U_FAILURE(err) || n <= 0) return {};
  return std::string(out, static_cast<std::size_t>(n));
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
    const std::string skeleton = spoof_skeleton(domain);
    static const std::vector<std::string> known_skeletons = [] {
      std::vector<std::string> out;
      for (std::string_view known : known_brand_domains()) out.push_back(spoof_skeleton(known));
      return out;
    }();
    for (std::size_t k = 0; k < known_brand_domains().size(); ++k) {
      const std::string_view known = known_brand_domains()[k];
      // What a reader could mistake: the same skeleton (confusable characters,
      // "paypa1.com"), or one edit in a name long enough to be recognised
      // ("paypai.com"; not "uni.de" against "ing.de"), or the brand's name under
      // another suffix ("otto.fr").
      const std::string_view name = known.substr(0, known.find('.'));
      bool alike = (!skeleton.empty() && skeleton == known_skeletons[k]) ||
                   (name.size() >= 4 && domain.starts_with(name) && domain.size() > name.size() &&
                    domain[name.size()] == '.');
      if (!alike && chars.size() + 1 >= known.size() && known.size() + 1 >= chars.size() &&
          known.find('.') >= kMinRecognisedName)
        alike = edit_distance(code_points(known), chars) == 1;
      if (alike) {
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
