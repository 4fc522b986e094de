#include "heuristics/dmarc_report.h"

#include <string>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {

bool is_dmarc_report(std::string_view sender_address, std::string_view subject) {
  const std::string local = ascii_lower(trim(sender_address.substr(0, sender_address.find('@'))));
  const std::string subj = ascii_lower(trim(subject));
  if (subj.starts_with("report domain:") && subj.contains("report-id:")) return true;
  return local.contains("dmarc") && subj.contains("report");
}

CheckReport check_dmarc_report(bool is_report, bool authenticated, Lang lang) {
  CheckReport report = new_check_report(check_id::kDmarcReport, lang);
  if (!is_report) {
    set_detail(report, Said(TextId::dmarc_report_not_report), lang);
  } else if (authenticated) {
    set_detail(report, Said(TextId::dmarc_report_authenticated), lang);
  } else {
    set_detail(report, Said(TextId::dmarc_report_forged), lang);
    report.findings.push_back(finding_as_detail(report, ThreatCategory::EmailSpoofing, 0.9f));
  }
  return report;
}

}  // namespace bjw
