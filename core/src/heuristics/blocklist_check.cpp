#include "heuristics/blocklist_check.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"

namespace bjw {
namespace {

constexpr float kListedConfidence = 0.8f;

constexpr Texts kUnreachableLine{"{}: nicht erreichbar/nicht geprüft", "{}: not reachable/not checked",
                                 "{} : injoignable / non vérifié", "{}: no accesible/no verificado",
                                 "{}: non raggiungibile/non controllato"};
constexpr Texts kNotListedLine{"{}: nicht gelistet", "{}: not listed", "{} : non listé", "{}: no listado",
                               "{}: non elencato"};
constexpr Texts kListedLine{"{}: gelistet ({})", "{}: listed ({})", "{} : listé ({})", "{}: listado ({})",
                            "{}: elencato ({})"};
constexpr Texts kDomainListedReason{"{} meldet: {}", "{} reports: {}", "{} signale : {}", "{} informa: {}",
                                    "{} segnala: {}"};
constexpr Texts kNoDomainSource{"keine Blacklist-Quelle aktiviert", "no blocklist source enabled",
                                "aucune source de liste noire activée", "ninguna fuente de lista negra activada",
                                "nessuna fonte blacklist attivata"};

}  // namespace

bool ask_blocklist_sources(const BlocklistCheckers& checkers, std::string_view query, Lang lang,
                           const std::function<std::string(std::string_view name, std::string_view reason)>& listed_reason,
                           std::vector<std::string>& lines, std::vector<ScanFinding>& findings) {
  bool answered = false;
  for (const auto& checker : checkers) {
    const std::string name = checker->name();
    const SourceVerdict verdict = checker->check(query, lang);
    switch (verdict.kind) {
      case SourceVerdict::Kind::Unreachable:
        lines.push_back(fill(kUnreachableLine, lang, {name}));
        break;
      case SourceVerdict::Kind::NotListed:
        lines.push_back(fill(kNotListedLine, lang, {name}));
        answered = true;
        break;
      case SourceVerdict::Kind::Listed:
        lines.push_back(fill(kListedLine, lang, {name, verdict.reason}));
        findings.push_back({verdict.category, kListedConfidence, listed_reason(name, verdict.reason),
                            FindingStage::Heuristic});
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
    report.detail = std::string(kNoSenderDomain.in(lang));
    return report;
  }
  std::vector<std::string> lines;
  report.ran = ask_blocklist_sources(
      domain_checkers, sender_address.substr(at + 1), lang,
      [lang](std::string_view name, std::string_view reason) { return fill(kDomainListedReason, lang, {name, reason}); },
      lines, report.findings);
  if (lines.empty()) lines.emplace_back(kNoDomainSource.in(lang));
  report.detail = join(lines, "; ");
  return report;
}

}  // namespace bjw
