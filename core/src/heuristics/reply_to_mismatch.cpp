#include "heuristics/reply_to_mismatch.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/list_headers.h"
#include "text/template.h"

namespace bjw {
namespace {

constexpr Texts kNoReplyTo{
    "kein Reply-To-Header vorhanden",
    "no Reply-To header present",
    "aucun en-tête Reply-To présent",
    "no hay encabezado Reply-To",
    "nessuna intestazione Reply-To presente",
};

constexpr Texts kNoReplyToAddress{
    "Reply-To-Header enthält keine auswertbare Adresse",
    "Reply-To header does not contain a parseable address",
    "l'en-tête Reply-To ne contient pas d'adresse exploitable",
    "el encabezado Reply-To no contiene una dirección analizable",
    "l'intestazione Reply-To non contiene un indirizzo analizzabile",
};

constexpr Texts kMatches{
    "Reply-To-Domain passt zur Absenderdomain",
    "Reply-To domain matches the sender domain",
    "le domaine Reply-To correspond au domaine de l'expéditeur",
    "el dominio de Reply-To coincide con el dominio del remitente",
    "il dominio Reply-To corrisponde al dominio del mittente",
};

constexpr Texts kReplyToMismatch{
    "Antworten gehen an \"{}\" (Domain \"{}\"), obwohl die Mail von \"{}\" stammt - Antworten landen also NICHT beim "
    "sichtbaren Absender",
    "Replies go to \"{}\" (domain \"{}\"), although the mail comes from \"{}\" - replies do NOT reach the visible sender",
    "Les réponses vont à « {} » (domaine « {} »), bien que le mail provienne de « {} » - les réponses n'atteignent PAS "
    "l'expéditeur visible",
    "Las respuestas van a «{}» (dominio «{}»), aunque el correo proviene de «{}» - las respuestas NO llegan al "
    "remitente visible",
    "Le risposte vanno a '{}' (dominio '{}'), sebbene la mail provenga da '{}' - le risposte NON raggiungono il "
    "mittente visibile",
};

constexpr Texts kListReplyTo{
    "Antworten gehen an \"{}\", die eigene Adresse der Mailingliste (List-Id, List-Post bzw. List-Unsubscribe)",
    "Replies go to \"{}\", the mailing list's own address (List-Id, List-Post or List-Unsubscribe)",
    "Les réponses vont à « {} », l'adresse propre de la liste de diffusion (List-Id, List-Post ou List-Unsubscribe)",
    "Las respuestas van a «{}», la dirección propia de la lista de correo (List-Id, List-Post o List-Unsubscribe)",
    "Le risposte vanno a '{}', l'indirizzo proprio della mailing list (List-Id, List-Post o List-Unsubscribe)",
};

const FixedDetails kReplyToFixedDetails{&kNoReplyTo, &kNoReplyToAddress, &kMatches};

}  // namespace

CheckReport check_reply_to_mismatch(const HeaderList& headers, std::string_view sender_address, Lang lang) {
  CheckReport report = new_check_report(check_id::kReplyToMismatch, lang);
  const std::string sender_domain = domain_of_address(sender_address);
  const std::string* value = first_header_value(headers, kReplyTo);
  if (value == nullptr) {
    report.detail = std::string(kNoReplyTo.in(lang));
    return report;
  }
  const std::optional<std::string> address = extract_header_address(*value);
  if (!address) {
    report.detail = std::string(kNoReplyToAddress.in(lang));
    return report;
  }
  const std::string reply_domain = domain_of_address(*address);
  if (sender_domain.empty() || reply_domain.empty() || domains_related(sender_domain, reply_domain)) {
    report.detail = std::string(kMatches.in(lang));
    return report;
  }
  // A list that sets Reply-To to itself sends replies where its readers expect
  // them; a Reply-To anywhere else still counts, whatever list the mail names.
  if (is_list_reply_address(list_identity(headers), *address)) {
    report.detail = fill(kListReplyTo, lang, {*address});
    return report;
  }
  std::string reason = fill(kReplyToMismatch, lang, {*address, reply_domain, sender_domain});
  report.detail = reason;
  report.findings.push_back({ThreatCategory::ThreadHijacking, 0.4f, std::move(reason), FindingStage::Heuristic});
  return report;
}

}  // namespace bjw
