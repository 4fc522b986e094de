#include "heuristics/common_words.h"

#include <algorithm>
#include <string>

#include "heuristics/normalize.h"

namespace bjw {
namespace {

// The function words of each language (articles, pronouns, possessives,
// prepositions, conjunctions, auxiliaries) and the words a greeting, a
// signature or a service phrase puts before "Team", "Konto" or "customer",
// in their folded form and of at least three letters (shorter names are
// never learned). Kept small: a word here can never be learned as a brand.
constexpr std::string_view kCommonWords[] = {
    // German.
    "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "und", "oder",
    "aber", "auch", "als", "mit", "von", "vom", "fuer", "bei", "aus", "nach", "zum", "zur", "ueber", "unter", "ihr",
    "ihre", "ihren", "ihrem", "ihrer", "ihres", "sie", "wir", "uns", "unser", "unsere", "unserem", "unseren",
    "unserer", "dein", "deine", "mein", "meine", "sein", "seine", "ist", "sind", "hat", "haben", "wird", "werden",
    "nicht", "noch", "nur", "jetzt", "heute", "hier", "alle", "neu", "neue", "neuer", "neues", "liebe", "lieber",
    "hallo", "sehr", "geehrte", "geehrter", "guten", "tag", "danke", "bitte", "kunde", "kunden", "kundin", "konto",
    "mail", "info", "service", "kundenservice", "support", "team", "sicherheit", "mitglied", "bestellung", "rechnung",
    "zahlung",
    // English.
    "the", "and", "for", "you", "your", "yours", "our", "ours", "their", "his", "her", "its", "with", "from", "this",
    "that", "these", "those", "are", "was", "were", "has", "have", "will", "not", "all", "new", "now", "today",
    "here", "dear", "hello", "thanks", "thank", "please", "customer", "customers", "member", "account", "email",
    "security", "help", "order", "invoice", "payment", "online",
    // French.
    "les", "une", "aux", "est", "sont", "pour", "par", "avec", "sans", "sur", "dans", "votre", "vos", "notre", "nos",
    "leur", "leurs", "mon", "ton", "son", "mes", "tes", "ses", "qui", "que", "mais", "nous", "vous", "bonjour",
    "cher", "chere", "madame", "monsieur", "client", "cliente", "compte", "equipe", "membre", "commande", "facture",
    "paiement",
    // Spanish.
    "los", "las", "del", "una", "uno", "unos", "unas", "por", "para", "con", "sin", "sobre", "entre", "pero", "como",
    "mas", "esta", "este", "estos", "estas", "usted", "ustedes", "nuestro", "nuestra", "nuestros", "nuestras", "hola",
    "querido", "querida", "estimado", "estimada", "cuenta", "equipo", "miembro", "pedido", "factura", "pago",
    // Italian.
    "gli", "dei", "degli", "delle", "della", "dello", "per", "tra", "fra", "che", "non", "sono", "suo", "sua", "suoi",
    "sue", "vostro", "vostra", "nostro", "nostra", "nostri", "nostre", "ciao", "buongiorno", "gentile", "caro",
    "cara", "clienti", "conto", "squadra", "membro", "ordine", "fattura", "pagamento",
};

}  // namespace

bool is_common_word(std::string_view name) {
  const std::string folded = normalize_for_matching(name);
  return std::find(std::begin(kCommonWords), std::end(kCommonWords), folded) != std::end(kCommonWords);
}

}  // namespace bjw
