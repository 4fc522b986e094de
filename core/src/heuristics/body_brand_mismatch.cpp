#include "heuristics/body_brand_mismatch.h"

#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/body_signals.h"
#include "heuristics/check_ids.h"
#include "heuristics/claimed_identities.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr Texts kBodyBrandReason{
    "Mailtext behauptet die Identität \"{}\", Absenderdomain \"{}\" gehört aber nicht zu \"{0}\"",
    "Mail body claims the identity \"{}\", but sender domain \"{}\" does not belong to \"{0}\"",
    "Le corps du mail revendique l'identité « {} », mais le domaine de l'expéditeur « {} » n'appartient pas à « {0} »",
    "El cuerpo del correo reclama la identidad «{}», pero el dominio del remitente «{}» no pertenece a «{0}»",
    "Il corpo della mail rivendica l'identità '{}', ma il dominio del mittente '{}' non appartiene a '{0}'"};
constexpr Texts kNoBodyBrandMismatch{
    "keine Marken-Identitaetsbehauptung im Mailtext gefunden, die der Absenderdomain widerspricht",
    "no brand identity claim in the mail body contradicting the sender domain",
    "aucune revendication d'identité de marque dans le corps du mail contredisant le domaine de l'expéditeur",
    "ninguna reclamación de identidad de marca en el cuerpo del correo que contradiga el dominio del remitente",
    "nessuna rivendicazione di identità di marchio nel corpo della mail in contraddizione con il dominio del "
    "mittente"};

bool is_brand_name(std::string_view identity) {
  for (const Brand& brand : brand_table())
    if (brand.name == identity) return true;
  return false;
}

const FixedDetails kBodyBrandFixedDetails{&kNoBodyBrandMismatch};

}  // namespace

CheckReport check_body_brand_mismatch(std::string_view body_text, std::string_view subject,
                                      const std::optional<std::string>& display_name,
                                      std::string_view sender_address, Lang lang) {
  if (trim(body_text).empty()) return no_body_report(check_id::kBodyBrandMismatch, lang);
  CheckReport report = new_check_report(check_id::kBodyBrandMismatch, lang);
  const std::string_view domain = after_last_at(sender_address);
  if (!domain.empty()) {
    const std::string lowered_domain = to_lower(domain);
    for (const std::string& identity : extract_claimed_identities(display_name, subject, body_text)) {
      const bool brand = is_brand_name(identity);
      if (brand && brand_owns_domain(identity, lowered_domain)) continue;
      report.findings.push_back({ThreatCategory::LookalikeDomain, brand ? 0.6f : 0.45f,
                                 fill(kBodyBrandReason, lang, {identity, domain}), FindingStage::Heuristic});
      break;
    }
  }
  report.detail = report.findings.empty() ? std::string(kNoBodyBrandMismatch.in(lang)) : report.findings[0].reason;
  return report;
}

}  // namespace bjw
