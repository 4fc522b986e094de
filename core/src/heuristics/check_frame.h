#pragma once
// The frame of the stage-1 checks: building reports and adding them to a
// ScanResult so that its flat `findings` always equals the concatenation of
// its reports' findings in report order. Pure functions; no state, no locks.
//
//   CheckReport report = new_check_report(check_id::kRatwareHeaders, lang);
//   report.findings.push_back(heuristic_finding(category, 0.4f, Said(TextId::…, {value}), lang));
//   set_detail(report, joined_reasons(report.findings), lang);
//   push_check_report(result, std::move(report));
//
// A detail or reason is set only from a `Said` (report_texts.h), so every line
// a check writes keeps its text's id and renders again in another language.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/report_texts.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// A report with the id, its label in the language (the id for an unknown id),
// `ran` as given, no detail and no findings.
CheckReport new_check_report(std::string_view id, Lang lang, bool ran = true);

// The detail: the text in the language, and what it means.
void set_detail(CheckReport& report, const Said& detail, Lang lang);
// A stage-1 finding whose reason is the report's detail.
ScanFinding finding_as_detail(const CheckReport& report, ThreatCategory category, float confidence);
// The detail says what the finding's reason says.
void set_detail_to_reason(CheckReport& report, const ScanFinding& finding);
// A stage-1 finding whose reason is the text.
ScanFinding heuristic_finding(ThreatCategory category, float confidence, const Said& reason, Lang lang);
// What a reason or detail means, as a value of another text: its text, or the
// line as written for a record of an older version.
Said::Value reason_value(const ScanFinding& finding);
Said::Value detail_value(const CheckReport& report);
// The findings' reasons joined by "; ", as most details are.
Said joined_reasons(const std::vector<ScanFinding>& findings);
// A later step's note after the detail, in parentheses.
void add_detail_note(CheckReport& report, const Said& note, Lang lang);
// A later step's mark after the reason, in square brackets.
void add_reason_mark(ScanFinding& finding, const Said& mark, Lang lang);

// Appends copies of the report's findings to `findings`, then the report to
// `checks`; reports of the same id already present stay.
void push_check_report(ScanResult& result, CheckReport report);
// Removes every report of the same id, appends the new one at the end and
// rebuilds the flat findings from all reports.
void replace_check_report(ScanResult& result, CheckReport report);
void remove_reports_with_id(std::vector<CheckReport>& reports, std::string_view id);
// Copies of all findings, report by report in order.
std::vector<ScanFinding> rebuild_flat_findings(const std::vector<CheckReport>& reports);
// The findings' reasons in order.
std::vector<std::string> finding_reasons(const std::vector<ScanFinding>& findings);

// False for the six ids first added by the stage-2 pass, true for every other id.
bool is_header_stage_report(const CheckReport& report);

// True when the sender's local part (the whole address without "@"), trimmed
// and A-Z lowered, is one of the usual senders of bounce messages.
bool is_delivery_notification_sender(std::string_view sender_address);
// For a delivery notification: the report that stands in for the check (not
// run, no findings, the skip text); none otherwise, and the check runs.
std::optional<CheckReport> skip_report_for_delivery_notification(std::string_view check_id,
                                                                 std::string_view sender_address, Lang lang);

}  // namespace bjw
