#include "heuristics/check_frame.h"

#include <gtest/gtest.h>

#include <set>

#include "heuristics/check_ids.h"
#include "text/regex.h"

namespace bjw {
namespace {

ScanFinding frame_finding(float confidence, std::string reason) {
  return ScanFinding{ThreatCategory::Phishing, confidence, std::move(reason), FindingStage::Heuristic};
}

CheckReport frame_report(std::string id, std::vector<ScanFinding> findings) {
  CheckReport r;
  r.id = std::move(id);
  r.ran = true;
  r.findings = std::move(findings);
  return r;
}

std::vector<std::string> frame_ids(const ScanResult& result) {
  std::vector<std::string> out;
  for (const CheckReport& r : result.checks) out.push_back(r.id);
  return out;
}

void expect_flat_list_consistent(const ScanResult& result) {
  EXPECT_EQ(result.findings, rebuild_flat_findings(result.checks));
}

TEST(CheckFrame, PushAppendsFindingsAndKeepsDuplicates) {
  ScanResult result;
  push_check_report(result, frame_report("a", {frame_finding(0.1f, "a1"), frame_finding(0.2f, "a2")}));
  push_check_report(result, frame_report("b", {}));
  EXPECT_EQ(result.findings.size(), 2u);
  push_check_report(result, frame_report("a", {frame_finding(0.3f, "a3")}));
  EXPECT_EQ(frame_ids(result), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(finding_reasons(result.findings), (std::vector<std::string>{"a1", "a2", "a3"}));
  expect_flat_list_consistent(result);
}

TEST(CheckFrame, ReplaceRemovesEverySameIdAndRebuilds) {
  struct Row { std::string name; std::vector<std::string> before; CheckReport add; std::vector<std::string> after; std::vector<std::string> reasons; };
  const Row rows[] = {
      {"absent id only appends", {"a", "b"}, frame_report("c", {frame_finding(0.5f, "c")}), {"a", "b", "c"}, {"a", "b", "c"}},
      {"both old reports go", {"a", "x", "b", "x"}, frame_report("x", {}), {"a", "b", "x"}, {"a", "b"}},
      {"replaced by one without findings", {"a", "b"}, frame_report("a", {}), {"b", "a"}, {"b"}},
      {"ids compared as bytes", {"A", "a"}, frame_report("a", {frame_finding(0.1f, "new")}), {"A", "a"}, {"A", "new"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanResult result;
    for (const std::string& id : row.before) push_check_report(result, frame_report(id, {frame_finding(0.2f, id)}));
    replace_check_report(result, row.add);
    EXPECT_EQ(frame_ids(result), row.after);
    EXPECT_EQ(finding_reasons(result.findings), row.reasons);
    expect_flat_list_consistent(result);
  }
}

TEST(CheckFrame, HeaderStageSplit) {
  const std::set<std::string_view> stage2 = {check_id::kLocalLlm, check_id::kBodySignals, check_id::kLinkMismatch,
                                             check_id::kCallbackScam, check_id::kHiddenFiller,
                                             check_id::kBodyBrandMismatch};
  for (const CheckInfo& info : kChecks) {
    SCOPED_TRACE(info.id);
    EXPECT_EQ(is_header_stage_report(frame_report(std::string(info.id), {})), !stage2.contains(info.id));
  }
  EXPECT_TRUE(is_header_stage_report(frame_report("unknown", {})));
}

TEST(CheckFrame, LabelsInEveryLanguage) {
  std::set<std::string_view> seen;
  for (const CheckInfo& info : kChecks) {
    SCOPED_TRACE(info.id);
    EXPECT_TRUE(seen.insert(info.id).second);
    for (Lang lang = 0; lang < 5; ++lang) EXPECT_FALSE(info.label.in(lang).empty());
  }
  EXPECT_EQ(check_label(check_id::kBodySignals, kGerman), "Mailtext-Signale");
  EXPECT_EQ(check_label(check_id::kBodySignals, 9), "Mailtext-Signale");
  EXPECT_EQ(check_label(check_id::kDmarcReport, kFrench), "Rapport DMARC : authenticité");
  EXPECT_EQ(check_label("unknown_check", kEnglish), "unknown_check");
  const CheckReport r = new_check_report(check_id::kSenderTrust, kItalian);
  EXPECT_EQ(r.label, "Fiducia nel mittente (whitelist + autenticazione)");
  EXPECT_TRUE(r.ran);
}

TEST(CheckFrame, DeliveryNotificationSenders) {
  const std::pair<std::string_view, bool> rows[] = {
      {"MAILER-DAEMON@example.org", true},
      {" postmaster@example.org", true},
      {"mailer_daemon@x", true},
      {"Mail Delivery Subsystem", true},
      {"MAIL DELIVERY SYSTEM", true},
      {"mailer-daemon2@example.org", false},
      {"postmaster.team@example.org", false},
      {"info@postmaster", false},
      {"", false},
      {"@example.org", false},
  };
  for (const auto& [sender, want] : rows) {
    SCOPED_TRACE(sender);
    EXPECT_EQ(is_delivery_notification_sender(sender), want);
  }
}

TEST(CheckFrame, SkippedReportOfADeliveryNotification) {
  struct Row { std::string_view id; Lang lang; std::string_view label, detail; };
  const Row rows[] = {
      {check_id::kBodySignals, kGerman, "Mailtext-Signale",
       "automatisierte Zustellbenachrichtigung - Textpruefung übersprungen"},
      {check_id::kBodySignals, kEnglish, "Body text signals", "automated delivery notification - text check skipped"},
      {check_id::kHiddenFiller, kFrench, "Texte de remplissage caché / dissimulation",
       "notification de remise automatisée - vérification du texte ignorée"},
      {check_id::kCallbackScam, kSpanish,
       "Estafa de devolución de llamada (aviso de seguridad + teléfono en vez de enlace)",
       "notificación de entrega automatizada - verificación de texto omitida"},
      {check_id::kBodyBrandMismatch, kItalian, "Nome del marchio nel corpo della mail vs dominio del mittente",
       "notifica di consegna automatizzata - verifica del testo saltata"},
      {check_id::kLinkMismatch, kEnglish, "link_mismatch", "automated delivery notification - text check skipped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const std::optional<CheckReport> r = skip_report_for_delivery_notification(row.id, "MAILER-DAEMON@mx.example", row.lang);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, row.id);
    EXPECT_EQ(r->label, row.label);
    EXPECT_EQ(r->detail, row.detail);
    EXPECT_FALSE(r->ran);
    EXPECT_TRUE(r->findings.empty());
  }
  EXPECT_FALSE(skip_report_for_delivery_notification(check_id::kBodySignals, "anna@example.org", kGerman));
}

// The patterns of every check linked into this binary.
TEST(CheckFrame, EveryStaticPatternCompiles) {
  for (const StaticRegex* re : static_regexes()) {
    SCOPED_TRACE(re->name());
    const Result<Regex> compiled = Regex::compile(re->pattern());
    EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : compiled.error().message);
  }
}

}  // namespace
}  // namespace bjw
