#include "heuristics/report_language.h"

#include <array>
#include <string>
#include <vector>

#include "heuristics/check_ids.h"
#include "heuristics/report_texts.h"
#include "text/template.h"

namespace bjw {
namespace {

constexpr Lang kRenderedLangCount = 5;

// The name of each language (by index), in the language of the table's row.
constexpr std::array<Texts, kRenderedLangCount> kScanLanguageNames = {{
    {"Deutsch", "German", "allemand", "alemán", "tedesco"},
    {"Englisch", "English", "anglais", "inglés", "inglese"},
    {"Französisch", "French", "français", "francés", "francese"},
    {"Spanisch", "Spanish", "espagnol", "español", "spagnolo"},
    {"Italienisch", "Italian", "italien", "italiano", "italiano"},
}};

// {0} the language of the scan, {1} the stored text.
constexpr Texts kRecordedInScanLanguage{
    "beim Scan auf {0} festgehalten: „{1}“", "recorded in {0} at the scan: “{1}”",
    "enregistré en {0} lors de l'analyse : « {1} »", "registrado en {0} durante el análisis: «{1}»",
    "registrato in {0} durante la scansione: «{1}»"};

// Filled before main by the FixedDetails objects, read only afterwards.
std::vector<const Texts*>& fixed_details() {
  static std::vector<const Texts*> all(kFixedReportTexts.begin(), kFixedReportTexts.end());
  return all;
}

const Texts* fixed_text_of(std::string_view detail, Lang written) {
  for (const Texts* texts : fixed_details())
    if (texts->in(written) == detail) return texts;
  return nullptr;
}

}  // namespace

FixedDetails::FixedDetails(std::initializer_list<const Texts*> texts) {
  fixed_details().insert(fixed_details().end(), texts.begin(), texts.end());
}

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
  if (report.detail.empty()) return;
  if (const Texts* fixed = fixed_text_of(report.detail, *written)) {
    report.detail = std::string(fixed->in(lang));
    return;
  }
  report.detail = fill(kRecordedInScanLanguage, lang, {kScanLanguageNames[*written].in(lang), report.detail});
}

void render_reports_in(ScanResult& result, Lang lang) {
  for (CheckReport& report : result.checks) render_report_in(report, lang);
}

}  // namespace bjw
