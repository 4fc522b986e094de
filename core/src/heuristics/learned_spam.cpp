#include "heuristics/learned_spam.h"

#include "heuristics/address.h"
#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "heuristics/common_words.h"
#include "heuristics/normalize.h"
#include "heuristics/shared_mail_domains.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr Texts kEmptyList{"Lernliste ist leer", "learning list is empty", "la liste d'apprentissage est vide",
                           "la lista de aprendizaje está vacía", "l'elenco di apprendimento è vuoto"};
constexpr Texts kDeliveryNotification{
    "automatisierte Zustellbenachrichtigung - Lernliste wird nicht angewendet",
    "automated delivery notification - learning list not applied",
    "notification de remise automatisée - liste d'apprentissage non appliquée",
    "notificación de entrega automatizada - lista de aprendizaje no aplicada",
    "notifica di consegna automatizzata - elenco di apprendimento non applicato"};
constexpr Texts kSameAddress{"Absenderadresse \"{}\" wurde bereits einmal als Spam markiert",
                             "Sender address \"{}\" was already marked as spam before",
                             "L'adresse de l'expéditeur « {} » a déjà été marquée comme spam",
                             "La dirección del remitente «{}» ya fue marcada como spam anteriormente",
                             "L'indirizzo del mittente '{}' è già stato contrassegnato come spam"};
constexpr Texts kRelatedDomain{"Absenderdomain \"{}\" (bzw. \"{}\") wurde bereits einmal als Spam markiert",
                               "Sender domain \"{}\" (or \"{}\") was already marked as spam before",
                               "Le domaine de l'expéditeur « {} » (ou « {} ») a déjà été marqué comme spam",
                               "El dominio del remitente «{}» (o «{}») ya fue marcado como spam anteriormente",
                               "Il dominio del mittente '{}' (o '{}') è già stato contrassegnato come spam"};
constexpr Texts kSameSubject{
    "Betreff entspricht der Vorlage einer bereits als Spam markierten Mail (mit anderer Absenderadresse)",
    "Subject matches the template of a mail already marked as spam (with a different sender address)",
    "L'objet correspond au modèle d'un e-mail déjà marqué comme spam (avec une adresse d'expéditeur "
    "différente)",
    "El asunto coincide con la plantilla de un correo ya marcado como spam (con otra dirección de remitente)",
    "L'oggetto corrisponde al modello di una mail già contrassegnata come spam (con un indirizzo mittente "
    "diverso)"};
constexpr Texts kMisusedBrand{
    "Marke \"{}\" wurde bereits einmal in einer als Spam markierten Mail missbraucht, diesmal von einer neuen "
    "Absenderdomain",
    "Brand \"{}\" was already abused in a mail marked as spam before, this time from a new sender domain",
    "La marque « {} » a déjà été usurpée dans un e-mail marqué comme spam, cette fois depuis un nouveau "
    "domaine d'expéditeur",
    "La marca «{}» ya fue suplantada en un correo marcado como spam, esta vez desde un nuevo dominio de "
    "remitente",
    "Il marchio '{}' è già stato usurpato in una mail contrassegnata come spam, questa volta da un nuovo "
    "dominio mittente"};
constexpr Texts kNoSpamMatch{"keine Übereinstimmung mit zuvor als Spam markierten Mails",
                             "no match with previously marked spam mails",
                             "aucune correspondance avec des e-mails précédemment marqués comme spam",
                             "sin coincidencia con correos marcados previamente como spam",
                             "nessuna corrispondenza con mail precedentemente contrassegnate come spam"};

// `word` stands in `text` as a word of its own: a learned "post" is no claim in "Postfach".
bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1))
    if (stands_as_word(text, pos, word.size())) return true;
  return false;
}

std::optional<ScanFinding> first_rule(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries,
                                      Lang lang) {
  auto finding = [](float confidence, std::string reason) {
    return ScanFinding{ThreatCategory::Blocklisted, confidence, std::move(reason), FindingStage::Heuristic};
  };
  const std::string address = ascii_lower(message.from_address);
  const std::string domain(after_last_at(address));

  for (const LearnedSpamEntry& entry : entries)
    if (ascii_lower(entry.from_address) == address) return finding(0.9f, fill(kSameAddress, lang, {address}));
  // Many unrelated people share a free-mail domain: an entry of one of them
  // (also one stored or restored before this rule) speaks only for its address.
  if (!is_shared_mail_domain(domain))
    for (const LearnedSpamEntry& entry : entries)
      if (entry_domains_related(domain, entry.from_domain) && !is_shared_mail_domain(ascii_lower(entry.from_domain)))
      return finding(0.75f, fill(kRelatedDomain, lang, {domain, entry.from_domain}));

  const std::string fingerprint = compute_subject_fingerprint(message.subject);
  for (const LearnedSpamEntry& entry : entries)
    if (!entry.subject_fingerprint.empty() && entry.subject_fingerprint == fingerprint)
      return finding(0.55f, std::string(kSameSubject.in(lang)));

  const std::string name_and_subject = normalize_for_matching(message.from_name.value_or("") + " " + message.subject);
  for (const LearnedSpamEntry& entry : entries)
    for (const std::string& brand : entry.brand_names)
      if (!is_common_word(brand) && contains_word(name_and_subject, normalize_for_matching(brand)) &&
          !brand_owns_domain(brand, domain))
        return finding(0.5f, fill(kMisusedBrand, lang, {brand}));
  return std::nullopt;
}

const FixedDetails kLearnedSpamFixedDetails{&kEmptyList, &kDeliveryNotification, &kSameSubject, &kNoSpamMatch};

}  // namespace

bool entry_domains_related(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && domains_related(a, b);
}

std::string compute_subject_fingerprint(std::string_view subject) {
  const std::string lowered = to_lower(subject);
  std::string hashed;
  for (std::size_t i = 0; i < lowered.size();) {
    if (lowered[i] >= '0' && lowered[i] <= '9') {
      hashed += '#';
      while (i < lowered.size() && lowered[i] >= '0' && lowered[i] <= '9') ++i;
    } else {
      hashed += lowered[i++];
    }
  }
  return collapse_white_space(hashed);
}

CheckReport check_learned_spam(const MailMessage& message, const std::vector<LearnedSpamEntry>& entries, Lang lang) {
  CheckReport report = new_check_report(check_id::kLearnedSpam, lang);
  if (entries.empty()) {
    report.detail = std::string(kEmptyList.in(lang));
  } else if (is_delivery_notification_sender(message.from_address)) {
    report.ran = false;
    report.detail = std::string(kDeliveryNotification.in(lang));
  } else if (std::optional<ScanFinding> found = first_rule(message, entries, lang)) {
    report.detail = found->reason;
    report.findings.push_back(std::move(*found));
  } else {
    report.detail = std::string(kNoSpamMatch.in(lang));
  }
  return report;
}

}  // namespace bjw
