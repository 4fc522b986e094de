#include "heuristics/self_sender_spoof.h"

#include "heuristics/auth_headers.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "heuristics/address.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr Texts kNotOwnDomain{"Absenderdomain entspricht nicht der eigenen Postfach-Domain",
                              "Sender domain does not match the mailbox's own domain",
                              "Le domaine de l'expéditeur ne correspond pas au domaine de la boîte mail",
                              "El dominio del remitente no coincide con el dominio de la propia cuenta",
                              "Il dominio del mittente non corrisponde al dominio della propria casella"};
constexpr Texts kLocal{
    "Absenderdomain entspricht der eigenen Postfach-Domain '{}', die Mail wurde aber lokal auf dem eigenen "
    "Mailserver erzeugt (kein Zugang aus dem Internet)",
    "Sender domain matches the mailbox's own domain '{}', but the mail was generated locally on the own mail "
    "server (no internet origin)",
    "Le domaine de l'expéditeur correspond au domaine de la boîte mail « {} », mais le mail a été généré "
    "localement sur le propre serveur de messagerie (pas d'origine Internet)",
    "El dominio del remitente coincide con el dominio de la propia cuenta «{}», pero el correo se generó "
    "localmente en el propio servidor de correo (sin origen en Internet)",
    "Il dominio del mittente corrisponde al dominio della propria casella '{}', ma la mail è stata generata "
    "localmente sul proprio server di posta (nessuna origine da Internet)"};
constexpr Texts kAuthHeader{
    "Absenderdomain entspricht der eigenen Postfach-Domain '{}', Authentifizierungs-Header vorhanden (siehe "
    "SPF/DKIM/DMARC-Check)",
    "Sender domain matches the mailbox's own domain '{}', authentication header present (see SPF/DKIM/DMARC "
    "check)",
    "Le domaine de l'expéditeur correspond au domaine de la boîte mail « {} », en-tête d'authentification "
    "présent (voir la vérification SPF/DKIM/DMARC)",
    "El dominio del remitente coincide con el dominio de la propia cuenta «{}», hay encabezado de "
    "autenticación (ver la verificación SPF/DKIM/DMARC)",
    "Il dominio del mittente corrisponde al dominio della propria casella '{}', intestazione di "
    "autenticazione presente (vedi il controllo SPF/DKIM/DMARC)"};
constexpr Texts kSpoofed{
    "Absender gibt vor, aus der eigenen Postfach-Domain '{}' zu stammen, aber es liegt KEIN "
    "Authentifizierungs-Nachweis (SPF/DKIM/DMARC) vor - typisches Merkmal einer gefälschten Absenderadresse "
    "(\"Selbst-Spoofing\")",
    "Sender claims to come from the mailbox's own domain '{}', but there is NO authentication proof "
    "(SPF/DKIM/DMARC) - a typical sign of a forged sender address (\"self-spoofing\")",
    "L'expéditeur prétend provenir du domaine de la boîte mail « {} », mais AUCUNE preuve d'authentification "
    "(SPF/DKIM/DMARC) n'est présente - un signe typique d'une adresse d'expéditeur falsifiée (« "
    "auto-usurpation »)",
    "El remitente afirma provenir del dominio de la propia cuenta «{}», pero NO hay prueba de autenticación "
    "(SPF/DKIM/DMARC) - un signo típico de una dirección de remitente falsificada (\"auto-suplantación\")",
    "Il mittente afferma di provenire dal dominio della propria casella '{}', ma NON c'è alcuna prova di "
    "autenticazione (SPF/DKIM/DMARC) - un segno tipico di un indirizzo mittente falsificato "
    "(\"self-spoofing\")"};

// The first Received header says the mail was made on the own server.
bool generated_locally(const MailMessage& message) {
  const auto* received = first_header_value(message.headers, "Received");
  if (received == nullptr) return false;
  const std::string collapsed = ascii_lower(collapse_white_space(*received));
  return collapsed.size() >= 5 && collapsed.starts_with("from ") && collapsed.contains(" by ") &&
         collapsed.contains(" with local ") && !collapsed.contains(" with esmtp") &&
         !collapsed.contains(" with smtp");
}

const FixedDetails kSelfSenderFixedDetails{&kNotOwnDomain};

}  // namespace

CheckReport check_self_sender_spoof(const MailMessage& message, std::string_view own_domain,
                                    const AuthservTrust& authserv, Lang lang) {
  CheckReport report = new_check_report(check_id::kSelfSenderSpoof, lang);
  const std::string sender_domain = sender_domain_lower(message.from_address);
  const std::string own = ascii_lower(own_domain);
  if (sender_domain.empty() || sender_domain != own) {
    report.detail = std::string(kNotOwnDomain.in(lang));
  } else if (generated_locally(message)) {
    report.detail = fill(kLocal, lang, {own});
  } else if (read_auth_fields(message.headers, authserv).results) {
    report.detail = fill(kAuthHeader, lang, {own});
  } else {
    report.detail = fill(kSpoofed, lang, {own});
    report.findings.push_back({ThreatCategory::EmailSpoofing, 0.85f, report.detail, FindingStage::Heuristic});
  }
  return report;
}

}  // namespace bjw
