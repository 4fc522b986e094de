#include "llm/prompt/report.h"

#include <gtest/gtest.h>

#include "heuristics/report_language.h"

namespace bjw {
namespace {

struct LangTexts {
  Lang lang;
  std::string label, short_nothing, long_nothing, correction_prefix, low_69;
};

// The texts of each language; low_69 is the low-confidence text for 0.69 and
// the reason "r".
const LangTexts kLangs[] = {
    {kGerman, "KI-Analyse (Stufe 2)", "keine Auffälligkeit erkannt",
     "keine zusätzliche Bedrohungsart erkannt – die Einstufung stammt von den bereits oben gelisteten Funden, nicht "
     "von diesem Check",
     "KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – ",
     "KI hält die bestehende Verdachtsmarkierung für möglicherweise unbegründet, aber mit zu geringer Konfidenz (69%) "
     "für eine automatische Korrektur – r"},
    {kEnglish, "AI analysis (stage 2)", "nothing suspicious detected",
     "no additional threat type detected – the classification comes from the findings already listed above, not from "
     "this check",
     "AI correction: existing suspicion lifted as unfounded – ",
     "AI considers the existing suspicion possibly unfounded, but with too low confidence (69%) for an automatic "
     "correction – r"},
    {kFrench, "Analyse IA (étape 2)", "rien de suspect détecté",
     "aucun type de menace supplémentaire détecté – le classement provient des résultats déjà listés ci-dessus, pas de "
     "cette vérification",
     "Correction IA : soupçon existant levé comme infondé – ",
     "L'IA considère le soupçon existant comme potentiellement infondé, mais avec une confiance trop faible (69 %) "
     "pour une correction automatique – r"},
    {kSpanish, "Análisis de IA (etapa 2)", "no se detectó nada sospechoso",
     "no se detectó ningún tipo de amenaza adicional – la clasificación proviene de los hallazgos ya indicados arriba, "
     "no de esta verificación",
     "Corrección de IA: sospecha existente descartada por infundada – ",
     "La IA considera que la sospecha existente podría ser infundada, pero con una confianza demasiado baja (69%) para "
     "una corrección automática – r"},
    {kItalian, "Analisi IA (fase 2)", "nessuna anomalia rilevata",
     "nessun ulteriore tipo di minaccia rilevato – la classificazione deriva dai risultati già elencati sopra, non da "
     "questo controllo",
     "Correzione IA: sospetto esistente revocato in quanto infondato – ",
     "L'IA ritiene che il sospetto esistente sia forse infondato, ma con una confidenza troppo bassa (69%) per una "
     "correzione automatica – r"},
};

void expect_shape(const CheckReport& r, const LangTexts& t, bool ran) {
  EXPECT_EQ(r.id, "local_llm");
  EXPECT_EQ(r.label, t.label);
  EXPECT_EQ(r.ran, ran);
}

// A stored model report shown in another language: the frame in that
// language, the model's words quoted as written.
TEST(LocalLlmReport, StoredReportRendersInAnotherLanguage) {
  const ScanFinding model{ThreatCategory::Phishing, 0.8f, "Paket-Phishing mit fremder Domain", FindingStage::LocalLlm};
  CheckReport found = local_llm_result_report({Stage2Verdict::Finding{model}}, false, kGerman).report;
  render_report_in(found, kEnglish);
  EXPECT_EQ(found.label, "AI analysis (stage 2)");
  EXPECT_EQ(found.detail, "recorded in German at the scan: “Paket-Phishing mit fremder Domain”");
  EXPECT_EQ(found.findings.at(0).reason, found.detail);
  CheckReport lifted =
      local_llm_result_report({Stage2Verdict::FalsePositive{"harmlos", 0.9f}}, true, kGerman).report;
  render_report_in(lifted, kFrench);
  EXPECT_EQ(lifted.detail, "Correction IA : soupçon existant levé comme infondé – harmlos");
}

// Every verdict, with and without earlier findings, in every language.
TEST(LocalLlmReport, VerdictsInFiveLanguages) {
  const ScanFinding model{ThreatCategory::TwoFactorPhishing, 0.8f, "Code-Betreff, fremde Domain {}",
                          FindingStage::LocalLlm};
  for (const LangTexts& t : kLangs) {
    for (bool prior : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lang " << int(t.lang) << " prior " << prior);
      const LocalLlmReport found = local_llm_result_report({Stage2Verdict::Finding{model}}, prior, t.lang);
      expect_shape(found.report, t, true);
      EXPECT_EQ(found.report.detail, model.reason);
      // The model's words are kept as written, as the value of their own text.
      ScanFinding kept = model;
      kept.reason_text = TextRef{.id = "local_llm.model_words",
                                 .words = {},
                                 .values = {TextRef{.id = {}, .words = model.reason, .values = {}}}};
      EXPECT_EQ(found.report.findings, std::vector<ScanFinding>{kept});
      EXPECT_EQ(found.correction, std::nullopt);

      const LocalLlmReport none = local_llm_result_report({Stage2Verdict::Nothing{}}, prior, t.lang);
      expect_shape(none.report, t, true);
      EXPECT_EQ(none.report.detail, prior ? t.long_nothing : t.short_nothing);
      EXPECT_TRUE(none.report.findings.empty());
      EXPECT_EQ(none.correction, std::nullopt);

      const LocalLlmReport lifted =
          local_llm_result_report({Stage2Verdict::FalsePositive{"echt {0}", 0.7f}}, prior, t.lang);
      expect_shape(lifted.report, t, true);
      EXPECT_EQ(lifted.report.detail, t.correction_prefix + "echt {0}");
      EXPECT_TRUE(lifted.report.findings.empty());
      EXPECT_EQ(lifted.correction, (AiCorrection{"echt {0}", 0.7f}));

      const LocalLlmReport doubtful =
          local_llm_result_report({Stage2Verdict::FalsePositive{"r", 0.69f}}, prior, t.lang);
      expect_shape(doubtful.report, t, true);
      EXPECT_EQ(doubtful.report.detail, t.low_69);
      EXPECT_TRUE(doubtful.report.findings.empty());
      EXPECT_EQ(doubtful.correction, std::nullopt);

      const CheckReport skipped = local_llm_skipped_report(t.lang, Said(TextId::local_llm_stage2_skipped_no_model));
      expect_shape(skipped, t, false);
      EXPECT_EQ(skipped.detail, Said(TextId::local_llm_stage2_skipped_no_model).in(t.lang));
      EXPECT_TRUE(skipped.findings.empty());
    }
    EXPECT_EQ(local_llm_check_label(t.lang), t.label);
  }
}

TEST(LocalLlmReport, CorrectionThresholdAndUnknownLanguage) {
  const auto report_for = [](float confidence) {
    return local_llm_result_report({Stage2Verdict::FalsePositive{"r", confidence}}, true, kGerman);
  };
  EXPECT_TRUE(report_for(1.0f).correction.has_value());
  EXPECT_TRUE(report_for(0.7f).correction.has_value());
  EXPECT_FALSE(report_for(std::nextafter(0.7f, 0.0f)).correction.has_value());
  EXPECT_NE(report_for(0.695f).report.detail.find("(70%)"), std::string::npos);  // rounded, still below
  EXPECT_NE(report_for(0.001f).report.detail.find("(0%)"), std::string::npos);

  EXPECT_EQ(local_llm_check_label(9), "KI-Analyse (Stufe 2)");
  const LocalLlmReport r = local_llm_result_report({Stage2Verdict::Nothing{}}, false, 9);
  EXPECT_EQ(r.report.label, "KI-Analyse (Stufe 2)");
  EXPECT_EQ(r.report.detail, "keine Auffälligkeit erkannt");
  EXPECT_EQ(local_llm_skipped_report(200, Said(TextId::local_llm_stage2_skipped_no_model)).label, "KI-Analyse (Stufe 2)");
}

TEST(LocalLlmReport, SkipReasons) {
  EXPECT_EQ(Said(TextId::local_llm_stage2_skipped_whitelisted).in(kGerman), "Absender auf Whitelist – Stufe 2 übersprungen");
  EXPECT_EQ(Said(TextId::local_llm_stage2_skipped_not_borderline).in(kEnglish), "not in the borderline range (result is clear)");
  EXPECT_EQ(Said(TextId::local_llm_stage2_skipped_no_model).in(kFrench), "aucun modèle d'IA chargé");
  EXPECT_EQ(Said(TextId::local_llm_stage2_skipped_whitelisted).in(kSpanish), "Remitente en la lista blanca – etapa 2 omitida");
  EXPECT_EQ(Said(TextId::local_llm_stage2_skipped_not_borderline).in(kItalian), "fuori dall'intervallo dubbio (risultato chiaro)");
}

}  // namespace
}  // namespace bjw
