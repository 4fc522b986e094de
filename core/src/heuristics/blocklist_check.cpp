#include "heuristics/blocklist_check.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"

namespace bjw {
namespace {

constexpr float kListedConfidence = 0.8f;

}  // namespace

bool ask_blocklist_sources(const BlocklistCheckers& checkers, std::string_view query, Lang lang,
                           const std::function<Said(std::string_view name, const Said::Value& reason)>& listed_reason,
                           std::vector<Said::Value>& lines, std::vector<ScanFinding>& findings) {
  bool answered = false;
  for (const auto& checker : checkers) {
    const std::string name = checker->name();
    const SourceVerdict verdict = checker->check(query, lang);
    const Said::Value reason = verdict.reason_text ? Said::Value(*verdict.reason_text) : Said::Value(verdict.reason);
    switch (verdict.kind) {
      case SourceVerdict::Kind::Unreachable:
        lines.push_back(Said(TextId::blocklist_unreachable_line, {name}));
        break;
      case SourceVerdict::Kind::NotListed:
        lines.push_back(Said(TextId::blocklist_not_listed_line, {name}));
        answered = true;
        break;
      case SourceVerdict::Kind::Listed:
        lines.push_back(Said(TextId::blocklist_listed_line, {name, reason}));
        findings.push_back(heuristic_finding(verdict.category, kListedConfidence, listed_reason(name, reason), lang));
        answered = true;
        break;
    }
  }
  return answered;
}

CheckReport check_blocklist(std::string_view sender_address, const BlocklistCheckers& domain_checkers, Lang lang) {
  CheckReport report = new_check_report(check_id::kBlocklist, lang, false);
  const std::size_t at = sender_address.rfind('@');
  // The domain becomes part of a DNS name: anything but a host name stays out.
  if (at == std::string_view::npos || !is_valid_host_name(sender_address.substr(at + 1))) {
    set_detail(report, Said(TextId::frame_no_sender_domain), lang);
    return report;
  }
  std::vector<Said::Value> lines;
  report.ran = ask_blocklist_sources(
      domain_checkers, sender_address.substr(at + 1), lang,
      [](std::string_view name, const Said::Value& reason) {
        return Said(TextId::blocklist_domain_listed_reason, {name, reason});
      },
      lines, report.findings);
  if (lines.empty()) lines.emplace_back(Said(TextId::blocklist_no_domain_source));
  set_detail(report, Said(TextId::frame_join_semicolon, lines), lang);
  return report;
}

}  // namespace bjw
