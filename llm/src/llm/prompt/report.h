#pragma once
// The `local_llm` check report in the user's language: from the model's
// verdict, or not run with the caller's reason. Every `local_llm` report is
// built here. Pure; never fail.
#include <optional>
#include <string>
#include <string_view>

#include "llm/prompt/answer.h"
#include "records/finding_record.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// The least confidence (inclusive, as a 32-bit float) at which a
// FalsePositive verdict lifts the stage-1 suspicion.
inline constexpr float kAiCorrectionMinConfidence = 0.7f;

// The reasons callers give for a check that did not run.
inline constexpr Texts kStage2SkippedWhitelisted{
    "Absender auf Whitelist – Stufe 2 übersprungen", "Sender on whitelist – stage 2 skipped",
    "Expéditeur sur liste blanche – étape 2 ignorée", "Remitente en la lista blanca – etapa 2 omitida",
    "Mittente in whitelist – fase 2 saltata"};
inline constexpr Texts kStage2SkippedNotBorderline{
    "nicht im Grenzfall-Bereich (Ergebnis eindeutig)", "not in the borderline range (result is clear)",
    "hors de la zone limite (résultat clair)", "fuera del rango límite (resultado claro)",
    "fuori dall'intervallo dubbio (risultato chiaro)"};
inline constexpr Texts kStage2SkippedNoModel{"kein KI-Modell geladen", "no AI model loaded",
                                             "aucun modèle d'IA chargé", "ningún modelo de IA cargado",
                                             "nessun modello IA caricato"};

// The reason when the model gave no usable answer (a request error or an
// answer that cannot be read): the rating stands on stage 1 alone.
inline constexpr Texts kStage2CheckFailed{
    "KI-Prüfung fehlgeschlagen – Einstufung nur aus Stufe 1", "AI check failed – rating from stage 1 only",
    "Échec de l'analyse IA – classement issu de l'étape 1 uniquement",
    "La comprobación de IA falló – clasificación solo de la etapa 1",
    "Controllo IA non riuscito – classificazione solo dalla fase 1"};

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
CheckReport local_llm_skipped_report(Lang lang, std::string reason);

}  // namespace bjw
