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

void set_detail(CheckReport& report, const Said& detail, Lang lang) {
  report.detail = detail.in(lang);
  report.detail_text = detail.ref();
}

ScanFinding finding_as_detail(const CheckReport& report, ThreatCategory category, float confidence) {
  return ScanFinding{.category = category,
                     .confidence = confidence,
                     .reason = report.detail,
                     .stage = FindingStage::Heuristic,
                     .reason_text = report.detail_text};
}

void set_detail_to_reason(CheckReport& report, const ScanFinding& finding) {
  report.detail = finding.reason;
  report.detail_text = finding.reason_text;
}

ScanFinding heuristic_finding(ThreatCategory category, float confidence, const Said& reason, Lang lang) {
  return ScanFinding{.category = category,
                     .confidence = confidence,
                     .reason = reason.in(lang),
                     .stage = FindingStage::Heuristic,
                     .reason_text = reason.ref()};
}

Said::Value reason_value(const ScanFinding& finding) {
  return finding.reason_text ? Said::Value(*finding.reason_text) : Said::Value(finding.reason);
}

Said::Value detail_value(const CheckReport& report) {
  return report.detail_text ? Said::Value(*report.detail_text) : Said::Value(report.detail);
}

Said joined_reasons(const std::vector<ScanFinding>& findings) {
  std::vector<Said::Value> reasons;
  reasons.reserve(findings.size());
  for (const ScanFinding& f : findings) reasons.push_back(reason_value(f));
  return Said(TextId::frame_join_semicolon, reasons);
}

void add_detail_note(CheckReport& report, const Said& note, Lang lang) {
  set_detail(report, Said(TextId::frame_with_note, {detail_value(report), note}), lang);
}

void add_reason_mark(ScanFinding& finding, const Said& mark, Lang lang) {
  const Said marked(TextId::frame_with_mark, {reason_value(finding), mark});
  finding.reason = marked.in(lang);
  finding.reason_text = marked.ref();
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
  set_detail(report, Said(TextId::frame_delivery_notification_skipped), lang);
  return report;
}

}  // namespace bjw
