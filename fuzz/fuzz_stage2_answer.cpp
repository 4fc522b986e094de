// The stage-2 answer parser over arbitrary model output (which follows the
// mail's wording, so it is attacker-shaped): it must never crash or hang, every
// verdict must keep its confidence bounds, every error must be one of the three
// texts, and the report built from the verdict must hold in every language.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "llm/prompt/answer.h"
#include "llm/prompt/report.h"

namespace {

using namespace bjw;

bool one_of_the_errors(const std::string& message) {
  return message == "Keine JSON-Antwort im Modell-Output gefunden" ||
         message.starts_with("JSON-Antwort des Modells konnte nicht geparst werden: ") ||
         message.starts_with("Unbekannte Kategorie in Modell-Antwort: ");
}

void check_verdict(const Stage2Verdict& verdict) {
  if (const auto* f = std::get_if<Stage2Verdict::Finding>(&verdict.value)) {
    const float c = f->finding.confidence;
    if (!(c > 0.0f && c <= 1.0f) || f->finding.stage != FindingStage::LocalLlm) std::abort();
  } else if (const auto* fp = std::get_if<Stage2Verdict::FalsePositive>(&verdict.value)) {
    if (!(fp->confidence > 0.0f && fp->confidence <= 1.0f)) std::abort();
  }
  for (Lang lang = 0; lang < 6; ++lang) {
    for (bool prior : {false, true}) {
      const LocalLlmReport r = local_llm_result_report(verdict, prior, lang);
      if (r.report.id != "local_llm" || !r.report.ran || (r.report.detail.empty() && r.report.findings.empty()))
        std::abort();
      if (r.correction && r.correction->confidence < kAiCorrectionMinConfidence) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const Result<Stage2Verdict> verdict = parse_stage2_answer(answer);
  if (verdict) {
    check_verdict(*verdict);
  } else if (!one_of_the_errors(verdict.error().message)) {
    std::abort();
  }
  return 0;
}
