#include "heuristics/report_language.h"

#include <array>
#include <string>
#include <unordered_map>

#include "heuristics/check_ids.h"
#include "heuristics/report_texts.h"
#include "text/template.h"

namespace bjw {
namespace {

constexpr Lang kRenderedLangCount = 5;

// How long a line rendered again may grow: the same values in other words, so
// a few times the stored line at most.
std::size_t rendered_bound(const std::string& stored) { return 64 * 1024 + 4 * stored.size(); }

// The texts without values, by their words in each language: what a detail of
// an older version (words only) can be found again by. Made on first use.
const ReportText* fixed_text_of(std::string_view detail, Lang written) {
  using ByWords = std::unordered_map<std::string_view, const ReportText*>;
  static const std::array<ByWords, kRenderedLangCount> by_lang = [] {
    std::array<ByWords, kRenderedLangCount> maps;
    for (const ReportText& row : kReportTexts) {
      if (row.kind != TextKind::Template) continue;
      for (Lang l = 0; l < kRenderedLangCount; ++l) {
        const std::string_view words = row.texts.in(l);
        if (words.find('{') == std::string_view::npos) maps[l].emplace(words, &row);
      }
    }
    return maps;
  }();
  const ByWords& map = by_lang[written < kRenderedLangCount ? written : kGerman];
  const auto it = map.find(detail);
  return it == map.end() ? nullptr : it->second;
}

std::string older_detail_in(const std::string& detail, Lang lang, Lang written) {
  if (const ReportText* fixed = fixed_text_of(detail, written)) return std::string(fixed->texts.in(lang));
  return fill(kRecordedInScanLanguage, lang, {kScanLanguageNames[written].in(lang), detail});
}

// A finding of an older version (no meaning) keeps its reason.
void render_finding_in(ScanFinding& finding, Lang lang, Lang written) {
  if (!finding.reason_text) return;
  if (std::optional<std::string> reason =
          render_text(*finding.reason_text, lang, written, rendered_bound(finding.reason)))
    finding.reason = std::move(*reason);
}

// The language of the report that holds the finding (the flat list holds copies).
std::optional<Lang> language_of_finding(const ScanResult& result, const ScanFinding& finding) {
  for (const CheckReport& report : result.checks)
    for (const ScanFinding& f : report.findings)
      if (f == finding) return report_language(report);
  return std::nullopt;
}

}  // namespace

std::optional<Lang> report_language(const CheckReport& report) {
  const CheckInfo* info = find_check(report.id);
  if (info == nullptr) return std::nullopt;
  for (Lang l = 0; l < kRenderedLangCount; ++l)
    if (info->label.in(l) == report.label) return l;
  return std::nullopt;
}

void render_report_in(CheckReport& report, Lang lang) {
  const std::optional<Lang> written = report_language(report);
  if (!written || *written == lang) return;
  report.label = std::string(check_label(report.id, lang));
  for (ScanFinding& finding : report.findings) render_finding_in(finding, lang, *written);
  std::optional<std::string> detail;
  if (report.detail_text) detail = render_text(*report.detail_text, lang, *written, rendered_bound(report.detail));
  if (!detail && !report.detail.empty()) detail = older_detail_in(report.detail, lang, *written);
  if (detail) report.detail = std::move(*detail);
}

void render_reports_in(ScanResult& result, Lang lang) {
  for (ScanFinding& finding : result.findings) {
    if (!finding.reason_text) continue;
    const std::optional<Lang> written = language_of_finding(result, finding);
    if (written && *written != lang) render_finding_in(finding, lang, *written);
  }
  for (CheckReport& report : result.checks) render_report_in(report, lang);
}

}  // namespace bjw
