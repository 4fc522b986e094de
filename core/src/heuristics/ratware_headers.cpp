#include "heuristics/ratware_headers.h"

#include <algorithm>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {

std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::string_view piece : split_white_space(text.substr(eq + 1))) value += piece;
  return std::pair{std::string(trim(text.substr(0, eq))), std::move(value)};
}

bool is_dkim_signature_header(const std::pair<std::string, std::string>& header) {
  return equals_ignore_ascii_case(trim(header.first), "dkim-signature");
}


bool is_dummy_dkim_signature(std::string_view value) {
  bool versioned = false;
  bool signed_value = false;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    if (const auto tag = split_tag_pair(value.substr(start, end - start))) {
      // Tag names count in any ASCII case here, as spam templates write them.
      const std::string name = ascii_lower(tag->first);
      const std::string& tag_value = tag->second;
      if (name == "v" || name == "d") versioned = true;
      if ((name == "b" || name == "bh") && !tag_value.empty()) signed_value = true;
    }
    start = end + 1;
  }
  return versioned && !signed_value;
}

CheckReport check_ratware_headers(const HeaderList& headers, Lang lang) {
  CheckReport report = new_check_report(check_id::kRatwareHeaders, lang);
  for (const auto& header : headers) {
    if (is_dkim_signature_header(header) && is_dummy_dkim_signature(header.second)) {
      report.findings.push_back(
          heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.45f, Said(TextId::ratware_headers_dummy_dkim), lang));
      break;
    }
  }
  for (const auto& header : headers) {
    if (equals_ignore_ascii_case(trim(header.first), "DomainKey-Signature")) {
      report.findings.push_back(
          heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.2f, Said(TextId::ratware_headers_domain_key), lang));
      break;
    }
  }
  set_detail(report,
             report.findings.empty() ? Said(TextId::ratware_headers_no_ratware) : joined_reasons(report.findings),
             lang);
  return report;
}

}  // namespace bjw
