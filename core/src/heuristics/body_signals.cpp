#include "heuristics/body_signals.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/content_signals.h"
#include "heuristics/normalize.h"
#include "text/regex.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const StaticRegex kWalletPattern{
    "Wallet-Adress", R"re(\b(?:bc1[a-z0-9]{25,39}|0x[a-fA-F0-9]{40}|[13][a-km-zA-HJ-NP-Z1-9]{25,34})\b)re"};

}  // namespace

CheckReport no_body_report(std::string_view check_id, Lang lang) {
  CheckReport report = new_check_report(check_id, lang, false);
  set_detail(report, Said(TextId::frame_body_not_loaded), lang);
  return report;
}

CheckReport check_body_signals(std::string_view body, Lang lang) {
  return check_body_signals(body, normalize_for_matching(body), lang);
}

CheckReport check_body_signals(std::string_view body, std::string_view normalized, Lang lang) {
  if (trim(body).empty()) return no_body_report(check_id::kBodySignals, lang);
  CheckReport report = new_check_report(check_id::kBodySignals, lang);
  static const WordPhraseTable scam_table(scam_phrases());
  const auto add = [&](ThreatCategory category, float confidence, const Said& reason) {
    report.findings.push_back(heuristic_finding(category, confidence, reason, lang));
  };
  if (const auto found = urgency_phrase_table().found_in(normalized); !found.empty())
    add(ThreatCategory::Phishing, 0.3f, Said(TextId::body_signals_urgency_reason, {join(found, ", ")}));
  if (const auto found = scam_table.found_in(normalized); !found.empty())
    add(ThreatCategory::CryptoScam, 0.5f, Said(TextId::body_signals_scam_reason, {join(found, ", ")}));
  if (const auto wallet = kWalletPattern->find(body))
    add(ThreatCategory::CryptoScam, 0.35f, Said(TextId::body_signals_wallet_reason, {wallet->str()}));
  set_detail(report,
             report.findings.empty() ? Said(TextId::body_signals_no_body_signal) : joined_reasons(report.findings),
             lang);
  return report;
}

}  // namespace bjw
