#include "heuristics/report_language.h"

#include <gtest/gtest.h>

#include <functional>

#include "heuristics/body_signals.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/stage1.h"

namespace bjw {
namespace {

CheckReport written(std::string_view id, Lang lang, bool ran, std::string detail) {
  CheckReport r = new_check_report(id, lang, ran);
  r.detail = std::move(detail);
  return r;
}

constexpr Lang kAll[] = {kGerman, kEnglish, kFrench, kSpanish, kItalian};

// What the checks write for a text they did not read, or with nothing found,
// comes back as each language writes it, from every language to every other.
TEST(ReportLanguage, NotRunReportsRenderAsWrittenInTheNewLanguage) {
  struct Kind {
    const char* name;
    std::function<ScanResult(Lang)> make;
  };
  const Kind kinds[] = {
      {"headers only", [](Lang l) { ScanResult r; push_body_not_fetched_reports(r, l); return r; }},
      {"empty body", [](Lang l) { ScanResult r; push_check_report(r, no_body_report(check_id::kHiddenFiller, l)); return r; }},
      {"nothing found in the text", [](Lang l) {
         ScanResult r;
         push_check_report(r, check_body_signals("Hallo Anna, bis morgen.", l));
         return r;
       }},
      {"delivery notice", [](Lang l) {
         ScanResult r;
         push_check_report(r, *skip_report_for_delivery_notification(check_id::kBodySignals, "mailer-daemon@mx.example", l));
         return r;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const Lang from : kAll) {
      for (const Lang to : kAll) {
        SCOPED_TRACE(testing::Message() << int(from) << " -> " << int(to));
        ScanResult r = kind.make(from);
        render_reports_in(r, to);
        EXPECT_EQ(r, kind.make(to));
      }
    }
  }
}

TEST(ReportLanguage, OtherTextsAreQuotedInALineOfTheNewLanguage) {
  const std::string found = "Linktext nennt \"paypal\", der Link fuehrt aber zu \"pay-pal.example\"";
  struct Row {
    const char* name;
    CheckReport report;
    Lang to;
    const char* label;
    std::string detail;
  };
  CheckReport odd = written(check_id::kBodySignals, kGerman, false, "x");
  odd.label = "body_signals";  // a label that is no check label: its language is unknown
  CheckReport unknown = written("no_such_check", kGerman, true, "etwas");
  const Row rows[] = {
      {"found, to English", written(check_id::kLinkMismatch, kGerman, true, found), kEnglish,
       "Link text/address vs. actual target", "recorded in German at the scan: “" + found + "”"},
      {"model's words, to Italian", written(check_id::kLocalLlm, kEnglish, true, "Phishing attempt"), kItalian,
       "Analisi IA (fase 2)", "registrato in inglese durante la scansione: «Phishing attempt»"},
      {"to French", written(check_id::kDomain, kSpanish, true, "sin hallazgos"), kFrench,
       "Domaine de l'expéditeur", "enregistré en espagnol lors de l'analyse : « sin hallazgos »"},
      {"to German", written(check_id::kDomain, kFrench, true, "rien"), kGerman, "Absenderdomain",
       "beim Scan auf Französisch festgehalten: „rien“"},
      {"no detail", written(check_id::kDomain, kGerman, true, ""), kSpanish, "Dominio del remitente", ""},
      {"already in the language", written(check_id::kLinkMismatch, kEnglish, true, "whatever"), kEnglish,
       "Link text/address vs. actual target", "whatever"},
      {"label of no check", odd, kEnglish, "body_signals", "x"},
      {"unknown id", unknown, kEnglish, "no_such_check", "etwas"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckReport r = row.report;
    render_report_in(r, row.to);
    EXPECT_EQ(r.label, row.label);
    EXPECT_EQ(r.detail, row.detail);
    EXPECT_EQ(r.ran, row.report.ran);
    EXPECT_EQ(r.findings, row.report.findings);
  }
}

TEST(ReportLanguage, LanguageOfAReportIsItsLabels) {
  EXPECT_EQ(report_language(written(check_id::kCallbackScam, kSpanish, true, "")), kSpanish);
  EXPECT_EQ(report_language(written("no_such_check", kSpanish, true, "")), std::nullopt);
}

}  // namespace
}  // namespace bjw
