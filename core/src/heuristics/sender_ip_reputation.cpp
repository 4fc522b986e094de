#include "heuristics/sender_ip_reputation.h"

#include "heuristics/blocklist_check.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr Texts kIpListedReason{"{} meldet Absender-IP {}: {}", "{} reports sender IP {}: {}",
                                "{} signale l'IP de l'expéditeur {} : {}", "{} informa la IP del remitente {}: {}",
                                "{} segnala l'IP mittente {}: {}"};
constexpr Texts kCheckedIp{"geprüfte Absender-IP: {}", "checked sender IP: {}", "IP de l'expéditeur vérifiée : {}",
                           "IP del remitente verificada: {}", "IP mittente controllato: {}"};
constexpr Texts kNoIpSource{"keine IP-RBL-Quelle aktiviert", "no IP RBL source enabled", "aucune source IP-RBL activée",
                            "ninguna fuente IP-RBL activada", "nessuna fonte IP-RBL attivata"};
constexpr Texts kNoOutsideIp{"keine externe Absender-IP in den Received-Headern gefunden",
                             "no external sender IP found in the Received headers",
                             "aucune IP d'expéditeur externe trouvée dans les en-têtes Received",
                             "no se encontró IP externa del remitente en los encabezados Received",
                             "nessun IP mittente esterno trovato nelle intestazioni Received"};

// Addresses of this side of the network, or of no network at all.
bool never_outside(const Ipv4& ip) {
  const auto [a, b, c, d] = ip;
  return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) || a == 127 ||
         (a == 169 && b == 254) || (a == 0 && b == 0 && c == 0 && d == 0) ||
         (a == 255 && b == 255 && c == 255 && d == 255) || (a & 0xF0) == 224 || (a == 192 && b == 0 && c == 2) ||
         (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113);
}

const FixedDetails kSenderIpFixedDetails{&kNoOutsideIp};

}  // namespace

std::optional<Ipv4> first_external_received_ip(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!equals_ignore_ascii_case(name, "Received")) continue;
    std::optional<Ipv4> candidate;
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = value.find('[', pos);
      if (open == std::string::npos) break;
      const std::size_t close = value.find(']', open + 1);
      if (close == std::string::npos) break;
      const std::optional<Ipv4> ip = parse_dotted_quad(std::string_view(value).substr(open + 1, close - open - 1));
      if (ip && !never_outside(*ip)) candidate = ip;
      pos = close + 1;
    }
    if (candidate) return candidate;
  }
  return std::nullopt;
}

CheckReport check_sender_ip_reputation(const HeaderList& headers, const BlocklistCheckers& ip_checkers, Lang lang) {
  CheckReport report = new_check_report(check_id::kSenderIpReputation, lang, false);
  const std::optional<Ipv4> ip = first_external_received_ip(headers);
  if (!ip) {
    report.detail = std::string(kNoOutsideIp.in(lang));
    return report;
  }
  const std::string ip_text = format_dotted_quad(*ip);
  std::vector<std::string> lines{fill(kCheckedIp, lang, {ip_text})};
  report.ran = ask_blocklist_sources(
      ip_checkers, ip_text, lang,
      [&](std::string_view name, std::string_view reason) { return fill(kIpListedReason, lang, {name, ip_text, reason}); },
      lines, report.findings);
  if (ip_checkers.empty()) lines.emplace_back(kNoIpSource.in(lang));
  report.detail = join(lines, "; ");
  return report;
}

}  // namespace bjw
