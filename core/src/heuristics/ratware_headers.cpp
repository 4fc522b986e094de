#include "heuristics/ratware_headers.h"

#include <algorithm>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr Texts kDummyDkim{
    "DKIM-Signatur ohne Signaturwert (kein b=/bh=) – Attrappe aus einer Spam-Vorlage, kein echter Mailserver erzeugt "
    "so etwas",
    "DKIM signature without a signature value (no b=/bh=) – a dummy from a spam template, no real mail server "
    "produces this",
    "Signature DKIM sans valeur de signature (pas de b=/bh=) – leurre issu d'un modèle de spam, aucun vrai serveur ne "
    "produit cela",
    "Firma DKIM sin valor de firma (sin b=/bh=) – señuelo de una plantilla de spam, ningún servidor real genera esto",
    "Firma DKIM senza valore di firma (nessun b=/bh=) – esca da un modello di spam, nessun vero server di posta la "
    "genera",
};

constexpr Texts kDomainKey{
    "Veraltete DomainKey-Signature-Kopfzeile (seit 2007 durch DKIM abgelöst) – typisch für alte Spam-Versandsoftware",
    "Obsolete DomainKey-Signature header (superseded by DKIM since 2007) – typical of old spam mailing software",
    "En-tête DomainKey-Signature obsolète (remplacé par DKIM depuis 2007) – typique des vieux logiciels d'envoi de spam",
    "Encabezado DomainKey-Signature obsoleto (sustituido por DKIM desde 2007) – típico del software antiguo de envío "
    "de spam",
    "Intestazione DomainKey-Signature obsoleta (sostituita da DKIM dal 2007) – tipica dei vecchi software di invio "
    "spam",
};

constexpr Texts kNoRatware{
    "keine Spuren von Spam-Versandsoftware in den Kopfzeilen",
    "no traces of spam mailing software in the headers",
    "aucune trace de logiciel d'envoi de spam dans les en-têtes",
    "ningún rastro de software de envío de spam en los encabezados",
    "nessuna traccia di software di invio spam nelle intestazioni",
};

const FixedDetails kRatwareFixedDetails{&kNoRatware};

}  // namespace

std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::string_view piece : split_white_space(text.substr(eq + 1))) value += piece;
  return std::pair{std::string(trim(text.substr(0, eq))), std::move(value)};
}

bool is_dkim_signature_header(const std::pair<std::string, std::string>& header) {
  return equals_ignore_ascii_case(trim(header.first), "dkim-signature");
}


bool is_dummy_dkim_signature(std::string_view value) {
  bool versioned = false;
  bool signed_value = false;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    if (const auto tag = split_tag_pair(value.substr(start, end - start))) {
      // Tag names count in any ASCII case here, as spam templates write them.
      const std::string name = ascii_lower(tag->first);
      const std::string& tag_value = tag->second;
      if (name == "v" || name == "d") versioned = true;
      if ((name == "b" || name == "bh") && !tag_value.empty()) signed_value = true;
    }
    start = end + 1;
  }
  return versioned && !signed_value;
}

CheckReport check_ratware_headers(const HeaderList& headers, Lang lang) {
  CheckReport report = new_check_report(check_id::kRatwareHeaders, lang);
  for (const auto& header : headers) {
    if (is_dkim_signature_header(header) && is_dummy_dkim_signature(header.second)) {
      report.findings.push_back(
          {ThreatCategory::ObfuscatedSpam, 0.45f, std::string(kDummyDkim.in(lang)), FindingStage::Heuristic});
      break;
    }
  }
  for (const auto& header : headers) {
    if (equals_ignore_ascii_case(trim(header.first), "DomainKey-Signature")) {
      report.findings.push_back(
          {ThreatCategory::ObfuscatedSpam, 0.2f, std::string(kDomainKey.in(lang)), FindingStage::Heuristic});
      break;
    }
  }
  report.detail = report.findings.empty() ? std::string(kNoRatware.in(lang)) : join(finding_reasons(report.findings), "; ");
  return report;
}

}  // namespace bjw
