// Stored findings shown again in the page's language: a finding record as the
// findings file holds it (this version's, with the meaning of every line, or
// an older one with its texts only) rendered in each of the five languages,
// as the findings list does (render_reports_in, render_report_in and
// render_text for each meaning). Every rendered text is valid UTF-8, the
// report ids and counts stay, and a second rendering in the same language
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "heuristics/report_language.h"
#include "heuristics/report_texts.h"
#include "records/finding_record.h"
#include "records/json.h"
#include "text/unicode.h"

namespace {

using namespace bjw;

void require(bool ok) {
  if (!ok) std::abort();
}

void require_utf8(const ScanResult& result) {
  for (const CheckReport& report : result.checks) {
    require(is_valid_utf8(report.label) && is_valid_utf8(report.detail));
    for (const ScanFinding& finding : report.findings) require(is_valid_utf8(finding.reason));
  }
  for (const ScanFinding& finding : result.findings) require(is_valid_utf8(finding.reason));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<FindingRecord> record = from_json<FindingRecord>(text);
  if (!record) return 0;
  for (const Lang lang : {kGerman, kEnglish, kFrench, kSpanish, kItalian}) {
    ScanResult result = record->result;
    render_reports_in(result, lang);
    require(result.checks.size() == record->result.checks.size());
    for (std::size_t i = 0; i < result.checks.size(); ++i) require(result.checks[i].id == record->result.checks[i].id);
    require_utf8(result);
    ScanResult again = result;
    render_reports_in(again, lang);
    require(again == result);
    for (const CheckReport& report : record->result.checks) {
      if (report.detail_text) (void)render_text(*report.detail_text, lang, kGerman, 64 * 1024);
    }
  }
  return 0;
}
