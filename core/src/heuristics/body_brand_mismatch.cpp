#include "heuristics/body_brand_mismatch.h"

#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/body_signals.h"
#include "heuristics/check_ids.h"
#include "heuristics/claimed_identities.h"
#include "text/unicode.h"

namespace bjw {
namespace {

bool is_brand_name(std::string_view identity) {
  for (const Brand& brand : brand_table())
    if (brand.name == identity) return true;
  return false;
}

// A name that is the sender domain's own ("beispiel" or "mondo dev" from
// news.mondo-dev.example): its letters and digits stand as one label.
bool names_sender_domain(std::string_view identity, std::string_view lowered_domain) {
  std::string letters;
  for (char c : identity)
    if (c != ' ' && c != '-' && c != '.') letters += c;
  if (letters.empty()) return false;
  std::string_view rest = lowered_domain;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    std::string label;
    for (char c : rest.substr(0, dot))
      if (c != '-') label += c;
    if (label == letters) return true;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return false;
}

}  // namespace

CheckReport check_body_brand_mismatch(std::string_view body_text, std::string_view subject,
                                      const std::optional<std::string>& display_name,
                                      std::string_view sender_address, Lang lang) {
  if (trim(body_text).empty()) return no_body_report(check_id::kBodyBrandMismatch, lang);
  CheckReport report = new_check_report(check_id::kBodyBrandMismatch, lang);
  const std::string_view domain = after_last_at(sender_address);
  if (!domain.empty()) {
    const std::string lowered_domain = to_lower(domain);
    for (const std::string& identity : extract_claimed_identities(display_name, subject, body_text)) {
      const bool brand = is_brand_name(identity);
      if (brand ? brand_owns_domain(identity, lowered_domain) : names_sender_domain(identity, lowered_domain))
        continue;
      report.findings.push_back(
          heuristic_finding(ThreatCategory::LookalikeDomain, brand ? 0.6f : 0.45f,
                            Said(TextId::body_brand_mismatch_body_brand_reason, {identity, domain}), lang));
      break;
    }
  }
  if (report.findings.empty())
    set_detail(report, Said(TextId::body_brand_mismatch_no_body_brand_mismatch), lang);
  else
    set_detail_to_reason(report, report.findings[0]);
  return report;
}

}  // namespace bjw
