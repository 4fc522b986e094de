#include "text/warning_phrases.h"

#include <array>

namespace bjw {
namespace {

// Where a phrase was seen. The public reports quote the phishing mails of their
// market; a row of our own carries its reason instead.
constexpr std::string_view kFirst = "first list of the program (German and English)";
constexpr std::string_view kOwn = "own addition: the crafted account, gift-card and refund mails of the checks' tests";
constexpr std::string_view kVzBawue =
    "Verbraucherzentrale, Phishing-Radar (verbraucherzentrale-bawue.de/wissen/digitale-welt/phishingradar)";
constexpr std::string_view kVzSh =
    "Verbraucherzentrale, Phishing-Radar 2026-02-03, BZSt refund (verbraucherzentrale.sh/wissen/digitale-welt/phishingradar)";
constexpr std::string_view kTaxolution = "ELSTER phishing subjects quoted by a tax adviser (taxolution-stb.de/?p=5123)";
constexpr std::string_view kMeinDeal = "ELSTER refund phishing, Verbraucherzentrale warning (mein-deal.com/elster-steuer-phisching)";
constexpr std::string_view kSpiegel =
    "Verbraucherzentrale NRW via Spiegel 2022-09 (spiegel.de/netzwelt/web/energiepreispauschale-betrueger-...)";
constexpr std::string_view kPippa = "HMRC refund phish quoted (pippasweb.co.uk/2009/09/the-tax-refund-that-could-cost-a-lot)";
constexpr std::string_view kMalwarebytes = "HMRC refund phish quoted (blog.malwarebytes.com/cybercrime/2015/11/another-day-another-hmrc-tax-phish)";
constexpr std::string_view kLitrg = "HMRC refund phish quoted (litrg.org.uk/node/1766)";
constexpr std::string_view kFtc = "FTC consumer alert, boss gift-card scam (consumer.ftc.gov alerts 2021-09, 2026-01)";
constexpr std::string_view kBlick =
    "Geneva police warning via Blick 2025-07 (blick.ch/fr/suisse/romande/arnaque-bien-rodee-...-id21091411)";
constexpr std::string_view kMoneygramFr = "anti-phishing guide (moneygram.com/r/cd/fr/centre-d'aide/faq/anti-hameconnage)";
constexpr std::string_view kCartezero = "bank's phishing warning (cartezero.fr/carte-credit/securite)";
constexpr std::string_view kAssistance01 = "phishing example (assistance01.com/fr-CA/blogue_CourrielsSuspects.html)";
constexpr std::string_view kDgfip =
    "DGFiP warning on a fake refund mail (generation-nt.com/impots-phishing-bercy-alerte-actualite-883581.html)";
constexpr std::string_view kHoaxbuster = "fake refund mail (hoaxbuster.com/.../phishing-formulaire-de-remboursement-lectronique)";
constexpr std::string_view kAssureurs = "fake DGFiP mails (assureurs-associes.com/2018/08/20/attention-aux-mails-des-impots-frauduleux)";
constexpr std::string_view kLinternaute = "gift-card scams (linternaute.com/hightech/mobile/3668550-article)";
constexpr std::string_view kRtbf = "impostor friend asking for card codes (rtbf.be/article/internet-un-mail-d-un-ami-qui-demande-de-l-aide-...)";
constexpr std::string_view kDesfosses = "impostor-friend mail quoted (marcdesfosses.com/tentative-de-fraude-par-courriel)";
constexpr std::string_view kMaldita =
    "Policía Nacional and OSI/INCIBE warning via Maldita 2020-04 (maldita.es/malditobulo/20200419/banco-santander-...)";
constexpr std::string_view kLasexta = "INCIBE warning, BBVA phishing 2021-12 (lasexta.com/noticias/economia/cuidado-ultima-estafa-...)";
constexpr std::string_view kRtve = "AEAT via VerificaRTVE 2025-09 and 2026-02 (rtve.es/noticias/20250912/..., 20260226/...)";
constexpr std::string_view kAlava = "AEAT refund phishing (noticiasdealava.eus/.../timo-internet-hacienda-pide-datos-1188202.html)";
constexpr std::string_view kFtcEs = "FTC consumer alert in Spanish (consumidor.ftc.gov/alertas-para-consumidores/2021/09/...)";
constexpr std::string_view kHelpmycash = "boss gift-card scam in Spain (helpmycash.com/blog/te-esta-escribiendo-tu-jefe-...)";
constexpr std::string_view kUltimahora = "police on the boss scam, Mallorca 2024-01 (ultimahora.es/sucesos/ultimas/2024/01/13/2085347)";
constexpr std::string_view kEntrate =
    "Agenzia delle Entrate warning 2025-02 (commercialistatelematico.com/?p=315066)";
constexpr std::string_view kIlgiornale = "Agenzia delle Entrate warning (ilgiornale.it/news/cronache/agenzia-delle-entrate-...-1560983)";
constexpr std::string_view kLente = "bank phishing quoted (lentepubblica.it/ict-e-privacy/cosi-ci-si-difende-dalle-truffe-online-...)";
constexpr std::string_view kFocustech = "mailbox phishing quoted (focustech.it/web-social/indirizzo-e-mail-stato-segnalato-truffa)";
constexpr std::string_view kPanorama = "gift-card scams, Kaspersky 2026-02 (panorama.it/.../la-truffa-delle-gift-card-...)";
constexpr std::string_view kOrdine = "bar association phishing notice (ordineavvocatitrani.it/?p=19484)";

constexpr auto kUrgency = std::to_array<SourcedPhrase>({
    {"dringend", kFirst}, {"sofort handeln", kFirst}, {"handeln sie sofort", kFirst}, {"letzte warnung", kFirst},
    {"konto wird gesperrt", kFirst}, {"konto gesperrt", kFirst}, {"verifizieren sie", kFirst},
    {"bestätigen sie sofort", kFirst}, {"urgent", kFirst}, {"act now", kFirst}, {"verify your account", kFirst},
    {"account suspended", kFirst}, {"immediate action", kFirst}, {"innerhalb von 24 stunden", kFirst},
    {"within 24 hours", kFirst}, {"wurde geändert", kFirst}, {"wurde aktualisiert", kFirst},
    {"wurde angepasst", kFirst}, {"nicht selbst vorgenommen", kFirst}, {"nicht autorisiert haben", kFirst},
    {"kontaktieren sie umgehend", kFirst}, {"kontaktieren sie unseren support", kFirst},
    {"wenden sie sich umgehend", kFirst}, {"ungewöhnliche anmeldung", kFirst}, {"ungewöhnliche aktivität", kFirst},
    {"ungewöhnlicher anmeldeversuch", kFirst}, {"neuer anmeldeversuch", kFirst}, {"unbekanntes gerät", kFirst},
    {"wir haben festgestellt", kFirst}, {"wiederherstellungsadresse", kFirst},
    {"wiederherstellungs-e-mail", kFirst}, {"identität bestätigen", kFirst}, {"identität zu bestätigen", kFirst},
    {"überprüfen sie ihre daten", kFirst}, {"daten zu überprüfen", kFirst}, {"konto eingeschränkt", kFirst},
    {"konto wird eingeschränkt", kFirst}, {"andernfalls wird ihr konto", kFirst}, {"we noticed", kFirst},
    {"unusual sign-in activity", kFirst}, {"unusual login activity", kFirst}, {"verify your identity", kFirst},
    {"confirm your identity", kFirst}, {"your account will be limited", kFirst},
    {"account will be restricted", kFirst}, {"recovery email address", kFirst}, {"recovery phone number", kFirst},
    {"was changed", kFirst}, {"has been changed", kFirst}, {"unrecognized device", kFirst},
    {"new sign-in", kFirst}, {"security alert", kFirst},
    // German.
    {"ungewöhnliche aktivitäten", kVzBawue}, {"kontosperrung", kVzBawue}, {"bestätigen sie ihre daten", kSpiegel},
    {"steuerrückerstattung", kMeinDeal}, {"steuererstattung zu ihren gunsten", kVzSh},
    {"erstattungsformular", kVzSh}, {"letzte chance", kTaxolution},
    // English.
    {"account will be suspended", kOwn},
    {"verify your details", kOwn}, {"unusual activity", kOwn},
    {"eligible to receive a tax refund", kPippa}, {"eligible for a tax refund", kMalwarebytes},
    {"tax refund notification", kPippa}, {"claim your tax refund", kLitrg},
    // French.
    {"votre compte sera suspendu", kMoneygramFr}, {"compte suspendu", kMoneygramFr},
    {"votre compte a été restreint", kBlick}, {"vérifier votre compte", kBlick},
    {"activités inhabituelles", kBlick}, {"activité inhabituelle", kBlick}, {"dans les 24 heures", kBlick},
    {"vérifiez vos informations", kMoneygramFr}, {"vérifier les informations de votre compte", kMoneygramFr},
    {"mettre à jour vos informations", kCartezero}, {"temporairement bloquée", kCartezero},
    {"temporairement bloqué", kCartezero}, {"dernier avertissement", kAssistance01},
    {"agissez maintenant", kOwn}, {"agissez immédiatement", kOwn}, {"confirmer votre identité", kOwn},
    {"avis de remboursement", kOwn}, {"remboursement d'impôt", kAssureurs},
    {"admissible à recevoir un remboursement", kDgfip}, {"formulaire de remboursement", kHoaxbuster},
    // Spanish.
    {"urgente", kFtcEs}, {"cuenta ha sido suspendida", kMaldita}, {"su cuenta será suspendida", kOwn},
    {"tu cuenta será suspendida", kOwn}, {"cuenta suspendida", kMaldita}, {"está bloqueada", kLasexta},
    {"verifique sus datos", kOwn}, {"verifica tus datos", kOwn}, {"actividad inusual", kOwn},
    {"actúe ahora", kOwn}, {"actúa ahora", kOwn}, {"en las próximas 24 horas", kOwn},
    {"confirme su identidad", kOwn}, {"último aviso", kOwn},
    {"reembolso de impuestos", kRtve}, {"reembolso fiscal", kRtve}, {"notificación de reembolso", kAlava},
    {"formulario de reembolso", kAlava},
    // Italian ("urgente" as in Spanish).
    {"conto è stato bloccato", kLente}, {"ultimo tentativo", kFocustech}, {"aggiornamenti urgenti", kOrdine},
    {"account verrà sospeso", kOwn}, {"account è stato sospeso", kOwn}, {"attività insolita", kOwn},
    {"agisci ora", kOwn}, {"agisca ora", kOwn}, {"verifica i tuoi dati", kOwn}, {"verifichi i suoi dati", kOwn},
    {"entro 24 ore", kOwn}, {"rimborso fiscale", kEntrate}, {"avviso di rimborso", kEntrate},
    {"modulo di rimborso", kEntrate}, {"aggiornare le informazioni del proprio account", kIlgiornale},
});

constexpr auto kScam = std::to_array<SourcedPhrase>({
    {"geheim halten", kFirst}, {"erzählen sie niemandem", kFirst}, {"erzaehlen sie niemandem", kFirst},
    {"sprechen sie mit niemandem darüber", kFirst}, {"sprechen sie mit niemandem darueber", kFirst},
    {"geschenkkarte", kFirst}, {"gift card", kFirst}, {"google play karte", kFirst}, {"steam-karte", kFirst},
    {"itunes-karte", kFirst}, {"western union", kFirst}, {"moneygram", kFirst}, {"seed phrase", kFirst},
    {"wiederherstellungsphrase", kFirst}, {"private key", kFirst}, {"privater schlüssel", kFirst},
    {"privater schluessel", kFirst}, {"wallet-adresse", kFirst}, {"wallet address", kFirst},
    {"senden sie bitcoin", kFirst}, {"send bitcoin", kFirst}, {"senden sie krypto", kFirst},
    {"keep this confidential", kFirst}, {"don't tell anyone", kFirst}, {"do not tell anyone", kFirst},
    {"just between us", kFirst},
    // The plural forms, which whole-word matching no longer finds inside the singular.
    {"geschenkkarten", kFirst}, {"gift cards", kFtc}, {"google play karten", kFirst}, {"steam-karten", kFirst},
    {"itunes-karten", kFirst},
    // German.
    {"gutscheinkarte", kOwn}, {"gutscheinkarten", kOwn}, {"sag niemandem etwas", kOwn},
    {"sagen sie niemandem etwas", kOwn},
    // French.
    {"carte cadeau", kLinternaute}, {"cartes cadeaux", kLinternaute}, {"carte-cadeau", kLinternaute},
    {"cartes-cadeaux", kLinternaute}, {"codes des cartes", kRtbf}, {"coupon pcs", kRtbf},
    {"n'en parle à personne", kOwn}, {"n'en parlez à personne", kOwn}, {"gardes cette nouvelle pour toi", kDesfosses},
    {"reste entre nous", kOwn}, {"phrase de récupération", kOwn}, {"clé privée", kOwn},
    // Spanish.
    {"tarjeta regalo", kFtcEs}, {"tarjetas regalo", kFtcEs}, {"tarjeta de regalo", kFtcEs},
    {"tarjetas de regalo", kFtcEs}, {"me envíes los códigos", kHelpmycash}, {"me envías los códigos", kUltimahora},
    {"no se lo digas a nadie", kOwn}, {"no se lo diga a nadie", kOwn}, {"queda entre nosotros", kOwn},
    {"frase semilla", kOwn}, {"clave privada", kOwn},
    // Italian.
    {"carta regalo", kPanorama}, {"carte regalo", kPanorama}, {"non dirlo a nessuno", kOwn},
    {"non dirlo a nessun altro", kOwn}, {"resti tra noi", kOwn}, {"rimanga tra noi", kOwn},
    {"frase di recupero", kOwn}, {"chiave privata", kOwn},
});

// Words of a security or account notice. Matched as words, so "verifizier"
// of the first list stands in its full forms.
constexpr auto kSecurity = std::to_array<SourcedPhrase>({
    {"konto", kFirst}, {"account", kFirst}, {"sicherheit", kFirst}, {"security", kFirst}, {"passwort", kFirst},
    {"password", kFirst}, {"anmeldung", kFirst}, {"sign-in", kFirst}, {"login", kFirst},
    {"verifizieren", kFirst}, {"verifiziert", kFirst}, {"verifizierung", kFirst}, {"verify", kFirst},
    {"support", kFirst}, {"kundenkonto", kOwn},
    // French, Spanish, Italian: the account words with their possessive, since
    // "compte", "cuenta" and "conto" alone also mean "count" and "bill".
    {"votre compte", kMoneygramFr}, {"ton compte", kOwn}, {"sécurité", kBlick}, {"mot de passe", kCartezero},
    {"connexion", kOwn}, {"vérifier", kBlick}, {"assistance", kOwn},
    {"su cuenta", kMaldita}, {"tu cuenta", kMaldita}, {"seguridad", kLasexta}, {"contraseña", kLasexta},
    {"inicio de sesión", kOwn}, {"verificar", kOwn}, {"soporte", kOwn},
    {"il tuo conto", kOwn}, {"il suo conto", kLente}, {"sicurezza", kOwn}, {"accesso", kOwn},
    {"verificare", kOwn}, {"assistenza", kOwn},
});

}  // namespace

std::span<const SourcedPhrase> urgency_phrases() { return kUrgency; }
std::span<const SourcedPhrase> scam_phrases() { return kScam; }
std::span<const SourcedPhrase> security_words() { return kSecurity; }

}  // namespace bjw
