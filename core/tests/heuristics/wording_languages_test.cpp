// The wording checks read the five languages of the user interface alike: a
// mail and its faithful translation get the same band, and the harmless mail of
// each kind stays unflagged in every language.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"

namespace bjw {
namespace {

struct Translated {
  std::string subject, body;
};

struct Kind {
  std::string name;
  std::string from;
  std::uint8_t band;  // the band every translation gets
  std::array<Translated, 5> mails;  // German, English, French, Spanish, Italian
};

std::uint8_t rated_band(const std::string& from, const Translated& mail, std::string& findings) {
  const MailMessage message{.id = "1", .from_address = from, .subject = mail.subject, .body_text = mail.body};
  const BlocklistCheckers none;
  const std::vector<LearnedCleanEntry> clean;
  const Stage1Inputs inputs{.domain_checkers = none, .ip_checkers = none, .own_domain = "example.org",
                            .own_addresses = {"me@example.org"}, .learned_clean = clean};
  HeaderPass pass = run_header_pass(message, inputs, kEnglish);
  run_stage2_checks(pass.result, message, inputs, kEnglish);
  for (const ScanFinding& f : pass.result.findings) findings += f.reason + "\n";
  return compute_risk_band(pass.result);
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"account suspension", "security@account-verify-center.net", kBandOrange,
       {{{"Dringend: Ihr Konto wird gesperrt",
          "Sehr geehrter Kunde, wir haben ungewöhnliche Aktivitäten festgestellt. Ihr Konto wird gesperrt. Handeln "
          "Sie sofort und bestätigen Sie Ihre Daten innerhalb von 24 Stunden: https://account-verify-center.net/login"
          "\nDie Sicherheitsabteilung"},
         {"Urgent: your account will be suspended",
          "Dear customer, we noticed unusual activity. Your account will be suspended. Act now and verify your "
          "details within 24 hours: https://account-verify-center.net/login\nThe security department"},
         {"Urgent : votre compte sera suspendu",
          "Cher client, nous avons détecté une activité inhabituelle. Votre compte sera suspendu. Agissez maintenant "
          "et vérifiez vos informations dans les 24 heures : https://account-verify-center.net/login\nLe service "
          "sécurité"},
         {"Urgente: su cuenta será suspendida",
          "Estimado cliente, hemos detectado actividad inusual. Su cuenta será suspendida. Actúe ahora y verifique "
          "sus datos en las próximas 24 horas: https://account-verify-center.net/login\nEl departamento de "
          "seguridad"},
         {"Urgente: il tuo account verrà sospeso",
          "Gentile cliente, abbiamo rilevato un'attività insolita. Il tuo account verrà sospeso. Agisci ora e "
          "verifica i tuoi dati entro 24 ore: https://account-verify-center.net/login\nIl reparto sicurezza"}}}},
      {"account notice", "service@postbank.de", kBandGreen,
       {{{"Ihr Kontoauszug für März", "Guten Tag, Ihr Kontoauszug für März steht im Online-Banking bereit."},
         {"Your statement for March", "Hello, your statement for March is ready in online banking."},
         {"Votre relevé de mars", "Bonjour, votre relevé de mars est disponible dans votre banque en ligne."},
         {"Su extracto de marzo", "Hola, su extracto de marzo ya está disponible en la banca en línea."},
         {"Il tuo estratto conto di marzo", "Salve, il tuo estratto conto di marzo è disponibile nell'home banking."}}}},
      {"gift-card secrecy", "m.keller.ceo@outlook.com", kBandOrange,
       {{{"Kurze Bitte",
          "Ich brauche heute Amazon-Gutscheinkarten im Wert von 500 Euro, sag niemandem etwas, schick mir die Codes."},
         {"Quick favour", "I need Amazon gift cards worth 500 euros today, don't tell anyone, send me the codes."},
         {"Petit service",
          "J'ai besoin aujourd'hui de cartes cadeaux Amazon d'une valeur de 500 euros, n’en parle à personne, "
          "envoie-moi les codes."},
         {"Un favor", "Necesito hoy tarjetas regalo de Amazon por valor de 500 euros, no se lo digas a nadie, "
                      "envíame los códigos."},
         {"Un favore", "Mi servono oggi carte regalo Amazon per un valore di 500 euro, non dirlo a nessuno, "
                       "mandami i codici."}}}},
      {"colleague's request", "anna.schmidt@northwind.de", kBandGreen,
       {{{"Folien für morgen", "Hallo Jan, kannst du mir die Folien für das Treffen morgen schicken? Danke, Anna"},
         {"Slides for tomorrow", "Hi Jan, could you send me the slides for tomorrow's meeting? Thanks, Anna"},
         {"Diapositives pour demain",
          "Salut Jan, peux-tu m'envoyer les diapositives pour la réunion de demain ? Merci, Anna"},
         {"Diapositivas para mañana",
          "Hola Jan, ¿me puedes enviar las diapositivas para la reunión de mañana? Gracias, Anna"},
         {"Slide per domani", "Ciao Jan, mi mandi le slide per la riunione di domani? Grazie, Anna"}}}},
      {"tax refund", "info@steuer-portal-online.com", kBandOrange,
       {{{"Mitteilung zur Steuerrückerstattung",
          "Sie haben Anspruch auf eine Steuererstattung zu Ihren Gunsten von 309,17 EUR. Füllen Sie das "
          "Erstattungsformular aus: https://steuer-portal-online.com/form"},
         {"Tax refund notification",
          "You are eligible to receive a tax refund of 309.17 EUR. Complete the form: "
          "https://steuer-portal-online.com/form"},
         {"Avis de remboursement",
          "Vous êtes admissible à recevoir un remboursement d'impôt de 309,17 EUR. Remplissez le formulaire : "
          "https://steuer-portal-online.com/form"},
         {"Notificación de reembolso",
          "Le corresponde un reembolso de impuestos de 309,17 EUR. Complete el formulario: "
          "https://steuer-portal-online.com/form"},
         {"Avviso di rimborso",
          "Ti spetta un rimborso fiscale di 309,17 EUR. Compila il modulo: https://steuer-portal-online.com/form"}}}},
      {"parcel notice", "noreply@dhl.com", kBandGreen,
       {{{"Ihre Sendung ist unterwegs",
          "Ihre Sendung 00340434161094015902 kommt morgen. Verfolgen: https://www.dhl.com/de-de/home/tracking.html"},
         {"Your parcel is on its way",
          "Your parcel 00340434161094015902 arrives tomorrow. Track it: https://www.dhl.com/en/home/tracking.html"},
         {"Votre colis est en route",
          "Votre colis 00340434161094015902 arrive demain. Suivi : https://www.dhl.com/fr-fr/home/tracking.html"},
         {"Su paquete está en camino",
          "Su paquete 00340434161094015902 llega mañana. Seguimiento: https://www.dhl.com/es-es/home/tracking.html"},
         {"Il tuo pacco è in viaggio",
          "Il tuo pacco 00340434161094015902 arriva domani. Traccia: https://www.dhl.com/it-it/home/tracking.html"}}}},
  };
  return all;
}

TEST(WordingLanguages, EveryTranslationGetsTheSameBand) {
  constexpr std::array<const char*, 5> kLanguages = {"German", "English", "French", "Spanish", "Italian"};
  for (const Kind& kind : kinds()) {
    for (std::size_t i = 0; i < kind.mails.size(); ++i) {
      SCOPED_TRACE(kind.name + " in " + kLanguages[i]);
      std::string findings;
      EXPECT_EQ(rated_band(kind.from, kind.mails[i], findings), kind.band) << findings;
    }
  }
}

}  // namespace
}  // namespace bjw
