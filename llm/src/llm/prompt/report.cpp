/*
 * Builds the report in both its forms, run and not run, each from new_check_report() with the same
 * check id and a detail text set by set_detail(). The verdict's variant picks the branch: a
 * Finding is added to the report, a FalsePositive changes only the detail and perhaps the
 * correction, and what remains is the nothing-found case.
 */
#include "llm/prompt/report.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/report_texts.h"
#include "llm/prompt/prompt.h"
#include "text/template.h"

namespace bjw {

std::string_view local_llm_check_label(Lang lang) { return check_label(check_id::kLocalLlm, lang); }

LocalLlmReport local_llm_result_report(const Stage2Verdict& verdict, bool had_prior_findings, Lang lang) {
  LocalLlmReport out{.report = new_check_report(check_id::kLocalLlm, lang, true), .correction = std::nullopt};
  CheckReport& report = out.report;
  if (const auto* found = std::get_if<Stage2Verdict::Finding>(&verdict.value)) {
    // The model's own words: kept as written, in whatever language it answered.
    ScanFinding finding = found->finding;
    const Said words(TextId::local_llm_model_words, {finding.reason});
    // Finding and report detail take their text from one Said, so the two cannot drift apart.
    finding.reason_text = words.ref();
    set_detail(report, words, lang);
    report.findings.push_back(std::move(finding));
  } else if (const auto* lifted = std::get_if<Stage2Verdict::FalsePositive>(&verdict.value)) {
    // The limit is inclusive: 0.7f yields a correction, while 0.69f goes to the branch below and
    // is shown as "69".
    if (lifted->confidence >= kAiCorrectionMinConfidence) {
      set_detail(report, Said(TextId::local_llm_correction, {lifted->reason}), lang);
      out.correction = AiCorrection{.reason = lifted->reason, .confidence = lifted->confidence};
    } else {
      set_detail(report, Said(TextId::local_llm_low_confidence, {whole_percent(lifted->confidence), lifted->reason}),
                 lang);
    }
  } else {
    set_detail(report, Said(had_prior_findings ? TextId::local_llm_nothing_long : TextId::local_llm_nothing_short),
               lang);
  }
  return out;
}

CheckReport local_llm_skipped_report(Lang lang, const Said& reason) {
  CheckReport report = new_check_report(check_id::kLocalLlm, lang, false);
  set_detail(report, reason, lang);
  return report;
}

}  // namespace bjw
