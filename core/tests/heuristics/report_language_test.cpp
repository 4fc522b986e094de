#include "heuristics/report_language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "heuristics/blocklist_check.h"
#include "heuristics/body_signals.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/report_texts.h"
#include "heuristics/stage1.h"
#include "mail/mail_message.h"
#include "records/finding_record.h"
#include "test_places.h"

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

// A fixed text that no registration listed still renders from an older record.
TEST(ReportLanguage, EveryFixedTextOfAnOlderRecordIsFound) {
  CheckReport r = written(check_id::kBlocklist, kGerman, false, "keine Blacklist-Quelle aktiviert");
  render_report_in(r, kEnglish);
  EXPECT_EQ(r.detail, "no blocklist source enabled");
}

// A stored text from a hostile file (a backup) that nests a text showing its
// value twice renders nothing past a bound: the stored line stays, quoted.
TEST(ReportLanguage, ADeeplyNestedStoredTextKeepsItsLine) {
  const TextRef words{.id = {}, .words = std::string(1000, 'x'), .values = {}};
  TextRef deep = words;
  for (int i = 0; i < 100; ++i) {
    TextRef outer{.id = "link_mismatch.brand_reason", .words = {}, .values = {}};
    outer.values.push_back(std::move(deep));
    outer.values.push_back(words);
    deep = std::move(outer);
  }
  EXPECT_EQ(render_text(deep, kEnglish, kGerman, 1 << 20), std::nullopt);
  CheckReport r = written(check_id::kLinkMismatch, kGerman, true, "stored");
  r.detail_text = deep;
  render_report_in(r, kEnglish);
  EXPECT_EQ(r.detail, "recorded in German at the scan: “stored”");
}

// Placeholders of a text: how many "{}" and which "{N}".
std::pair<int, std::multiset<int>> placeholders(std::string_view text) {
  std::pair<int, std::multiset<int>> out;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    if (inside.empty()) ++out.first;
    else out.second.insert(std::stoi(std::string(inside)));
  }
  return out;
}

// Every text of every check of the check table, and the frame's own: five
// non-empty languages with the same placeholders, each value shown once filled,
// and found again by its stored key.
TEST(ReportTexts, EveryTextOfEveryCheckInFiveLanguages) {
  std::map<std::string_view, int> rows_of;
  for (const ReportText& row : kReportTexts) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(row.check.empty() || find_check(row.check) != nullptr) << "no check " << row.check;
    EXPECT_TRUE(row.key.starts_with(row.check.empty() ? "frame." : ""));
    ++rows_of[row.check];
    EXPECT_EQ(find_report_text(row.key), &row);
    const auto [blanks, numbered] = placeholders(row.texts.de);
    const int values = std::max(blanks, numbered.empty() ? 0 : *numbered.rbegin() + 1);
    std::vector<Said::Value> args;
    for (int i = 0; i < std::max(values, 2); ++i) args.emplace_back("‹" + std::to_string(i) + "›");
    const Said said(row.id, args);
    for (const Lang lang : kAll) {
      SCOPED_TRACE(int(lang));
      EXPECT_FALSE(row.texts.in(lang).empty());
      EXPECT_EQ(placeholders(row.texts.in(lang)), placeholders(row.texts.de));
      const std::string shown = said.in(lang);
      for (int i = 0; i < values; ++i) EXPECT_NE(shown.find("‹" + std::to_string(i) + "›"), std::string::npos) << shown;
    }
  }
  for (const CheckInfo& check : kChecks) EXPECT_GT(rows_of[check.id], 0) << check.id << " has no texts";
  EXPECT_EQ(find_report_text("no_such.text"), nullptr);
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(bjw::places::test_data) + "/stage1/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The parcel phish as the scan rates it in `lang`: the header pass on its
// headers, then the stage-2 pass on the whole mail.
FindingRecord rated_parcel_phish(Lang lang) {
  const std::string raw = fixture("parcel_phish.eml");
  const std::optional<MailMessage> whole = mail_message_from_raw("1", raw);
  const std::optional<MailMessage> headers = whole ? mail_message_from_headers("1", raw, whole->attachments) : std::nullopt;
  if (!headers) return {};
  const AuthservTrust provider{.domains = {"example.com"}};
  const BlocklistCheckers none;
  const std::vector<LearnedSpamEntry> spam;
  const std::vector<LearnedCleanEntry> clean;
  const Stage1Inputs inputs{.domain_checkers = none, .ip_checkers = none, .own_domain = "example.com",
                            .authserv = provider, .own_addresses = {"me@example.com"}, .learned_spam = spam,
                            .learned_clean = clean};
  FindingRecord record;
  record.message_id = "1";
  record.result = run_header_pass(*headers, inputs, lang).result;
  Stage2Pass pass = run_stage2_checks(record.result, *whole, inputs, lang);
  finish_stage2(record.result, pass, *whole, std::nullopt, lang);
  return record;
}

std::vector<std::string> lines_of(const ScanResult& result) {
  std::vector<std::string> lines;
  for (const CheckReport& r : result.checks) {
    lines.push_back(r.label);
    lines.push_back(r.detail);
    for (const ScanFinding& f : r.findings) lines.push_back(f.reason);
  }
  for (const ScanFinding& f : result.findings) lines.push_back(f.reason);
  return lines;
}

// A German scan stored in findings.dat's form, loaded and shown in another
// language reads as if the scan had been made in it: no German line is left,
// the reason of the finding that rates the mail among them.
TEST(ReportLanguage, AStoredScanRendersWhollyInTheNewLanguage) {
  const FindingRecord german = rated_parcel_phish(kGerman);
  ASSERT_FALSE(german.result.findings.empty());
  const auto top = std::ranges::max_element(german.result.findings, {}, &ScanFinding::confidence);
  Result<FindingRecord> loaded_once = from_json<FindingRecord>(to_json(german));
  ASSERT_TRUE(loaded_once) << loaded_once.error().message;
  EXPECT_EQ(*loaded_once, german);
  for (const Lang lang : {kEnglish, kFrench, kSpanish, kItalian}) {
    SCOPED_TRACE(int(lang));
    ScanResult shown = loaded_once->result;
    render_reports_in(shown, lang);
    const ScanResult fresh = rated_parcel_phish(lang).result;
    EXPECT_EQ(shown, fresh);
    const std::vector<std::string> german_lines = lines_of(german.result), lines = lines_of(shown);
    ASSERT_EQ(lines.size(), german_lines.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) changed += lines[i] != german_lines[i];
    EXPECT_GT(changed, lines.size() / 2);
    const auto shown_top = std::ranges::max_element(shown.findings, {}, &ScanFinding::confidence);
    EXPECT_NE(shown_top->reason, top->reason);
  }
}

TEST(ReportLanguage, LanguageOfAReportIsItsLabels) {
  EXPECT_EQ(report_language(written(check_id::kCallbackScam, kSpanish, true, "")), kSpanish);
  EXPECT_EQ(report_language(written("no_such_check", kSpanish, true, "")), std::nullopt);
}

}  // namespace
}  // namespace bjw
