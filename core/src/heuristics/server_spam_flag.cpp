#include "heuristics/server_spam_flag.h"

#include <array>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr std::array<std::string_view, 4> kSpamSubjectPrefixes = {"***SPAM***", "*SPAM*", "[SPAM]", "SPAM:"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

CheckReport check_server_spam_flag(std::string_view subject, const HeaderList& headers, Lang lang) {
  std::vector<Said::Value> parts;

  const std::string upper = ascii_upper(trim(subject));
  for (std::string_view prefix : kSpamSubjectPrefixes) {
    if (std::string_view(upper).starts_with(prefix)) {
      parts.push_back(Said(TextId::server_spam_flag_prefix_part, {prefix}));
      break;
    }
  }
  if (const auto* flag = first_header_value(headers, "X-Spam-Flag")) {
    std::string_view value = trim(*flag);
    if (equals_ignore_ascii_case(value, "yes"))
      parts.push_back(Said(TextId::server_spam_flag_header_value, {"X-Spam-Flag", value}));
  }
  if (const auto* status = first_header_value(headers, "X-Spam-Status")) {
    // Only the start matters, so trimming both ends is the same as trimming the front.
    if (ascii_lower(trim(*status)).starts_with("yes"))
      parts.push_back(Said(TextId::server_spam_flag_header_value, {"X-Spam-Status", trim(*status)}));
  }

  CheckReport report = new_check_report(check_id::kServerSpamFlag, lang);
  if (parts.empty()) {
    set_detail(report, Said(TextId::server_spam_flag_no_server_flag), lang);
    return report;
  }
  const Said flagged(TextId::server_spam_flag_flagged, {Said(TextId::frame_join_comma, parts)});
  set_detail(report, flagged, lang);
  report.findings.push_back(heuristic_finding(ThreatCategory::Blocklisted, 0.7f, flagged, lang));
  return report;
}

}  // namespace bjw
