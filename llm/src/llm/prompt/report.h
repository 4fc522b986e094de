#pragma once
// The `local_llm` check report in the user's language: from the model's
// verdict, or not run with the caller's reason. Every `local_llm` report is
// built here. Pure; never fail.
#include <optional>
#include <string>
#include <string_view>

#include "heuristics/report_texts.h"
#include "llm/prompt/answer.h"
#include "records/finding_record.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// The least confidence (inclusive, as a 32-bit float) at which a
// FalsePositive verdict lifts the stage-1 suspicion.
inline constexpr float kAiCorrectionMinConfidence = 0.7f;

struct LocalLlmReport {
  CheckReport report;
  std::optional<AiCorrection> correction;  // only for a FalsePositive of enough confidence
  bool operator==(const LocalLlmReport&) const = default;
};

// "KI-Analyse (Stufe 2)" and its translations; German for any unknown index.
std::string_view local_llm_check_label(Lang lang);

// `ran` true. Finding: that finding, its reason as detail. Nothing: the short
// nothing-found text, or the long one when the model was given stage-1
// findings (`had_prior_findings`). FalsePositive at or above
// kAiCorrectionMinConfidence: the correction text and an AiCorrection; below
// it: the low-confidence text with the percentage, no correction.
LocalLlmReport local_llm_result_report(const Stage2Verdict& verdict, bool had_prior_findings, Lang lang);

// `ran` false, the reason as detail, no findings.
CheckReport local_llm_skipped_report(Lang lang, const Said& reason);

}  // namespace bjw
