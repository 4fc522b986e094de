#include "heuristics/body_signals.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/content_signals.h"
#include "text/regex.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::array<std::string_view, 26> kScamPhrases = {
    "geheim halten", "erzählen sie niemandem", "erzaehlen sie niemandem", "sprechen sie mit niemandem darüber",
    "sprechen sie mit niemandem darueber", "geschenkkarte", "gift card", "google play karte", "steam-karte",
    "itunes-karte", "western union", "moneygram", "seed phrase", "wiederherstellungsphrase", "private key",
    "privater schlüssel", "privater schluessel", "wallet-adresse", "wallet address", "senden sie bitcoin",
    "send bitcoin", "senden sie krypto", "keep this confidential", "don't tell anyone", "do not tell anyone",
    "just between us"};

const StaticRegex kWalletPattern{
    "Wallet-Adress", R"re(\b(?:bc1[a-z0-9]{25,39}|0x[a-fA-F0-9]{40}|[13][a-km-zA-HJ-NP-Z1-9]{25,34})\b)re"};

constexpr Texts kUrgencyReason{"Dringlichkeits-Formulierung im Mailtext: \"{}\"",
                               "Urgency wording in mail body: \"{}\"",
                               "Formulation d'urgence dans le corps du mail : « {} »",
                               "Formulación de urgencia en el cuerpo del correo: «{}»",
                               "Formulazione di urgenza nel corpo della mail: \"{}\""};
constexpr Texts kScamReason{"Typische Betrugs-/Verschwiegenheits-Formulierung im Mailtext: \"{}\"",
                            "Typical scam/secrecy wording in mail body: \"{}\"",
                            "Formulation typique d'arnaque/de confidentialité dans le corps du mail : « {} »",
                            "Formulación típica de estafa/secreto en el cuerpo del correo: «{}»",
                            "Formulazione tipica di truffa/segretezza nel corpo della mail: \"{}\""};
constexpr Texts kWalletReason{"Krypto-Wallet-Adresse im Mailtext genannt: \"{}\"",
                              "Crypto wallet address mentioned in mail body: \"{}\"",
                              "Adresse de portefeuille crypto mentionnée dans le corps du mail : « {} »",
                              "Dirección de wallet de criptomonedas mencionada en el cuerpo del correo: «{}»",
                              "Indirizzo wallet crypto citato nel corpo della mail: \"{}\""};
constexpr Texts kNoBodySignal{
    "keine auffälligen Formulierungen oder Wallet-Adressen im Mailtext gefunden",
    "no suspicious wording or wallet addresses found in the mail body",
    "aucune formulation suspecte ni adresse de portefeuille trouvée dans le corps du mail",
    "no se encontraron formulaciones sospechosas ni direcciones de wallet en el cuerpo del correo",
    "nessuna formulazione sospetta o indirizzo wallet trovato nel corpo della mail"};

const FixedDetails kBodySignalsFixedDetails{&kNoBodySignal};

}  // namespace

CheckReport no_body_report(std::string_view check_id, Lang lang) {
  CheckReport report = new_check_report(check_id, lang, false);
  report.detail = std::string(kBodyNotLoaded.in(lang));
  return report;
}

CheckReport check_body_signals(std::string_view body, Lang lang) {
  return check_body_signals(body, to_lower(body), lang);
}

CheckReport check_body_signals(std::string_view body, std::string_view lowered, Lang lang) {
  if (trim(body).empty()) return no_body_report(check_id::kBodySignals, lang);
  CheckReport report = new_check_report(check_id::kBodySignals, lang);
  static const PhraseList scam_list(kScamPhrases);
  const auto add = [&](ThreatCategory category, float confidence, std::string reason) {
    report.findings.push_back({category, confidence, std::move(reason), FindingStage::Heuristic});
  };
  if (const auto found = urgency_phrase_list().found_in(lowered); !found.empty())
    add(ThreatCategory::Phishing, 0.3f, fill(kUrgencyReason, lang, {join(found, ", ")}));
  if (const auto found = scam_list.found_in(lowered); !found.empty())
    add(ThreatCategory::CryptoScam, 0.5f, fill(kScamReason, lang, {join(found, ", ")}));
  if (const auto wallet = kWalletPattern->find(body))
    add(ThreatCategory::CryptoScam, 0.35f, fill(kWalletReason, lang, {wallet->str()}));
  report.detail = report.findings.empty() ? std::string(kNoBodySignal.in(lang))
                                          : join(finding_reasons(report.findings), "; ");
  return report;
}

}  // namespace bjw
