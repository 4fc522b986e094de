#include "heuristics/check_frame.h"

#include <algorithm>
#include <array>

#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::array<std::string_view, 5> kDeliveryNotificationSenders = {
    "postmaster", "mailer-daemon", "mailer_daemon", "mail delivery system", "mail delivery subsystem"};

}  // namespace

CheckReport new_check_report(std::string_view id, Lang lang, bool ran) {
  CheckReport report;
  report.id = std::string(id);
  report.label = std::string(check_label(id, lang));
  report.ran = ran;
  return report;
}

void push_check_report(ScanResult& result, CheckReport report) {
  result.findings.insert(result.findings.end(), report.findings.begin(), report.findings.end());
  result.checks.push_back(std::move(report));
}

void replace_check_report(ScanResult& result, CheckReport report) {
  remove_reports_with_id(result.checks, report.id);
  result.checks.push_back(std::move(report));
  result.findings = rebuild_flat_findings(result.checks);
}

void remove_reports_with_id(std::vector<CheckReport>& reports, std::string_view id) {
  std::erase_if(reports, [id](const CheckReport& r) { return r.id == id; });
}

std::vector<ScanFinding> rebuild_flat_findings(const std::vector<CheckReport>& reports) {
  std::vector<ScanFinding> flat;
  for (const CheckReport& report : reports) flat.insert(flat.end(), report.findings.begin(), report.findings.end());
  return flat;
}

std::vector<std::string> finding_reasons(const std::vector<ScanFinding>& findings) {
  std::vector<std::string> reasons;
  reasons.reserve(findings.size());
  for (const ScanFinding& f : findings) reasons.push_back(f.reason);
  return reasons;
}

bool is_header_stage_report(const CheckReport& report) {
  const CheckInfo* info = find_check(report.id);
  return info == nullptr || !info->stage2;
}

bool is_delivery_notification_sender(std::string_view sender_address) {
  const std::string local = ascii_lower(trim(sender_address.substr(0, sender_address.find('@'))));
  return std::ranges::find(kDeliveryNotificationSenders, local) != kDeliveryNotificationSenders.end();
}

std::optional<CheckReport> skip_report_for_delivery_notification(std::string_view check_id,
                                                                 std::string_view sender_address, Lang lang) {
  if (!is_delivery_notification_sender(sender_address)) return std::nullopt;
  CheckReport report;
  report.id = std::string(check_id);
  const CheckInfo* info = find_check(check_id);
  const bool labelled = info != nullptr && info->skips_delivery_notifications;
  report.label = std::string(labelled ? check_label(check_id, lang) : check_id);
  report.ran = false;
  report.detail = std::string(kDeliveryNotificationSkipped.in(lang));
  return report;
}

}  // namespace bjw
