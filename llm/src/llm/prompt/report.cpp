#include "llm/prompt/report.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/report_texts.h"
#include "llm/prompt/prompt.h"
#include "text/template.h"

namespace bjw {
namespace {

constexpr Texts kNothingShort{"keine Auffälligkeit erkannt", "nothing suspicious detected", "rien de suspect détecté",
                              "no se detectó nada sospechoso", "nessuna anomalia rilevata"};
constexpr Texts kNothingLong{
    "keine zusätzliche Bedrohungsart erkannt – die Einstufung stammt von den bereits oben gelisteten Funden, nicht "
    "von diesem Check",
    "no additional threat type detected – the classification comes from the findings already listed above, not from "
    "this check",
    "aucun type de menace supplémentaire détecté – le classement provient des résultats déjà listés ci-dessus, pas de "
    "cette vérification",
    "no se detectó ningún tipo de amenaza adicional – la clasificación proviene de los hallazgos ya indicados arriba, "
    "no de esta verificación",
    "nessun ulteriore tipo di minaccia rilevato – la classificazione deriva dai risultati già elencati sopra, non da "
    "questo controllo"};
constexpr Texts kCorrection{
    "KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – {}",
    "AI correction: existing suspicion lifted as unfounded – {}",
    "Correction IA : soupçon existant levé comme infondé – {}",
    "Corrección de IA: sospecha existente descartada por infundada – {}",
    "Correzione IA: sospetto esistente revocato in quanto infondato – {}"};
// {0} the whole-number percentage, {1} the model's reason.
constexpr Texts kLowConfidence{
    "KI hält die bestehende Verdachtsmarkierung für möglicherweise unbegründet, aber mit zu geringer Konfidenz "
    "({0}%) für eine automatische Korrektur – {1}",
    "AI considers the existing suspicion possibly unfounded, but with too low confidence ({0}%) for an automatic "
    "correction – {1}",
    "L'IA considère le soupçon existant comme potentiellement infondé, mais avec une confiance trop faible ({0} %) "
    "pour une correction automatique – {1}",
    "La IA considera que la sospecha existente podría ser infundada, pero con una confianza demasiado baja ({0}%) "
    "para una corrección automática – {1}",
    "L'IA ritiene che il sospetto esistente sia forse infondato, ma con una confidenza troppo bassa ({0}%) per una "
    "correzione automatica – {1}"};

const FixedDetails kLocalLlmFixedDetails{&kNothingShort,
                                         &kNothingLong,
                                         &kStage2SkippedWhitelisted,
                                         &kStage2SkippedNotBorderline,
                                         &kStage2SkippedNoModel,
                                         &kStage2CheckFailed};

}  // namespace

std::string_view local_llm_check_label(Lang lang) { return check_label(check_id::kLocalLlm, lang); }

LocalLlmReport local_llm_result_report(const Stage2Verdict& verdict, bool had_prior_findings, Lang lang) {
  LocalLlmReport out{.report = new_check_report(check_id::kLocalLlm, lang, true), .correction = std::nullopt};
  CheckReport& report = out.report;
  if (const auto* found = std::get_if<Stage2Verdict::Finding>(&verdict.value)) {
    report.detail = found->finding.reason;
    report.findings.push_back(found->finding);
  } else if (const auto* lifted = std::get_if<Stage2Verdict::FalsePositive>(&verdict.value)) {
    if (lifted->confidence >= kAiCorrectionMinConfidence) {
      report.detail = fill(kCorrection, lang, {lifted->reason});
      out.correction = AiCorrection{.reason = lifted->reason, .confidence = lifted->confidence};
    } else {
      report.detail = fill(kLowConfidence, lang, {whole_percent(lifted->confidence), lifted->reason});
    }
  } else {
    report.detail = std::string((had_prior_findings ? kNothingLong : kNothingShort).in(lang));
  }
  return out;
}

CheckReport local_llm_skipped_report(Lang lang, std::string reason) {
  CheckReport report = new_check_report(check_id::kLocalLlm, lang, false);
  report.detail = std::move(reason);
  return report;
}

}  // namespace bjw
