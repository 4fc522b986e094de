#include "heuristics/reply_to_mismatch.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/list_headers.h"

namespace bjw {

CheckReport check_reply_to_mismatch(const HeaderList& headers, std::string_view sender_address, Lang lang) {
  CheckReport report = new_check_report(check_id::kReplyToMismatch, lang);
  const std::string sender_domain = domain_of_address(sender_address);
  const std::string* value = first_header_value(headers, kReplyTo);
  if (value == nullptr) {
    set_detail(report, Said(TextId::reply_to_mismatch_no_reply_to), lang);
    return report;
  }
  const std::optional<std::string> address = extract_header_address(*value);
  if (!address) {
    set_detail(report, Said(TextId::reply_to_mismatch_no_reply_to_address), lang);
    return report;
  }
  const std::string reply_domain = domain_of_address(*address);
  if (sender_domain.empty() || reply_domain.empty() || domains_related(sender_domain, reply_domain)) {
    set_detail(report, Said(TextId::reply_to_mismatch_matches), lang);
    return report;
  }
  // A list that sets Reply-To to itself sends replies where its readers expect
  // them; a Reply-To anywhere else still counts, whatever list the mail names.
  if (is_list_reply_address(list_identity(headers), *address)) {
    set_detail(report, Said(TextId::reply_to_mismatch_list_reply_to, {*address}), lang);
    return report;
  }
  const Said reason(TextId::reply_to_mismatch_reply_to_mismatch, {*address, reply_domain, sender_domain});
  set_detail(report, reason, lang);
  report.findings.push_back(heuristic_finding(ThreatCategory::ThreadHijacking, 0.4f, reason, lang));
  return report;
}

}  // namespace bjw
