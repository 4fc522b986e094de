#include "heuristics/dmarc_report.h"

#include <string>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr Texts kNotReport{"Kein DMARC-Bericht", "Not a DMARC report", "Pas un rapport DMARC",
                           "No es un informe DMARC", "Non è un report DMARC"};
constexpr Texts kAuthenticated{"DMARC-Bericht eines authentifizierten Absenders (SPF/DKIM/DMARC bestanden)",
                               "DMARC report from an authenticated sender (SPF/DKIM/DMARC passed)",
                               "Rapport DMARC d'un expéditeur authentifié (SPF/DKIM/DMARC réussis)",
                               "Informe DMARC de un remitente autenticado (SPF/DKIM/DMARC superados)",
                               "Report DMARC da un mittente autenticato (SPF/DKIM/DMARC superati)"};
constexpr Texts kForged{
    "Mail gibt sich als DMARC-Bericht aus, ist aber NICHT authentifiziert (kein DMARC-Pass / ausgerichtetes "
    "DKIM) – möglicherweise gefälschter Bericht mit schädlichem Anhang",
    "Mail presents itself as a DMARC report but is NOT authenticated (no DMARC pass / aligned DKIM) – possibly "
    "a forged report with a malicious attachment",
    "Le message se présente comme un rapport DMARC mais n'est PAS authentifié (pas de DMARC pass / DKIM "
    "aligné) – possible faux rapport avec pièce jointe malveillante",
    "El correo se presenta como informe DMARC pero NO está autenticado (sin DMARC pass / DKIM alineado) – "
    "posible informe falso con adjunto malicioso",
    "L'email si presenta come report DMARC ma NON è autenticata (nessun DMARC pass / DKIM allineato) – "
    "possibile report falso con allegato dannoso"};

const FixedDetails kDmarcReportFixedDetails{&kNotReport, &kAuthenticated, &kForged};

}  // namespace

bool is_dmarc_report(std::string_view sender_address, std::string_view subject) {
  const std::string local = ascii_lower(trim(sender_address.substr(0, sender_address.find('@'))));
  const std::string subj = ascii_lower(trim(subject));
  if (subj.starts_with("report domain:") && subj.contains("report-id:")) return true;
  return local.contains("dmarc") && subj.contains("report");
}

CheckReport check_dmarc_report(bool is_report, bool authenticated, Lang lang) {
  CheckReport report = new_check_report(check_id::kDmarcReport, lang);
  if (!is_report) {
    report.detail = std::string(kNotReport.in(lang));
  } else if (authenticated) {
    report.detail = std::string(kAuthenticated.in(lang));
  } else {
    report.detail = std::string(kForged.in(lang));
    report.findings.push_back({ThreatCategory::EmailSpoofing, 0.9f, report.detail, FindingStage::Heuristic});
  }
  return report;
}

}  // namespace bjw
