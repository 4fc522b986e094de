/*
 * Rates how well a language model fits this application, from its file name, its size and the
 * machine's memory. One function lower-cases the name, looks for markers in it, and adds a step to
 * a running score and a translated note for what it finds; the clamped score then selects a label.
 * The constant tables hold the steps, markers and texts, and in several of them the order of
 * entries decides the result. The two small functions at the end reuse this rating for ranking and
 * pass the memory question on. Nothing is stored between calls.
 */
#include "llm/models/suitability.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <span>

#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

namespace {

// Score steps.
constexpr int kBaseCatalog = 65;
// Models outside the catalogue start 15 points lower. A 7B instruct model at Q4 then reaches 50 +
// 15 + 10 + 0 = 75, exactly the lowest score of the top band, so lowering any of these steps moves
// such models down a label.
constexpr int kBaseOther = 50;
// Replaces the size step instead of adding to it: a 26B model with 4B active gets +20 where its
// total alone would cost 20.
constexpr int kMixtureOfExperts = 20;
// The size steps exclude each other, and a total above 9B up to 20B has none: it gets a note but
// no points.
constexpr int kBelowOneBillion = -35;
constexpr int kOneToTwoBillion = -30;
constexpr int kTwoToNineBillion = 15;
constexpr int kAboveTwentyBillion = -20;
// A non-chat marker takes the place of the tuning check, so this is never combined with kInstruct
// or kNoInstruct.
constexpr int kNonChat = -40;
constexpr int kInstruct = 10;
constexpr int kNoInstruct = -15;
constexpr int kCoder = -8;
// Applied only for main memory; too little graphics memory yields a note without points.
constexpr int kTooLittleMemory = -30;

// The texts of every Texts value stand in the order German, English, French, Spanish, Italian.
// They are positional, so a swapped pair would compile and show the wrong language.
constexpr Texts kCatalogNote{"Für diese Aufgabe ausgewähltes Katalog-Modell", "Catalog model selected for this task",
                             "Modèle du catalogue sélectionné pour cette tâche",
                             "Modelo del catálogo seleccionado para esta tarea",
                             "Modello del catalogo selezionato per questo compito"};

// Hand-written notes for a model family. `notes` has a fixed size and `count` tells how many
// entries are filled; a count that is too high would add blank notes, one that is too low would
// hide some.
struct KnownModel {
  std::string_view marker;
  std::array<Texts, 4> notes;
  std::size_t count;
};

// Markers must be lower case, as they are searched in the lower-cased name. The first match wins,
// so a marker that is part of another one has to come after the longer one. These entries add
// notes only; the score does not depend on them.
constexpr std::array<KnownModel, 3> kKnownModels = {{
    {"gemma-4-e4b",
     {{
         {"Vorteil: im Test 10 von 11 Mails richtig, nennt die Betrugsart meist treffend und hält das Antwortformat "
          "zuverlässig ein",
          "Advantage: 10 of 11 test mails correct, usually names the scam type accurately and keeps the answer format "
          "reliably",
          "Avantage : 10 e-mails de test sur 11 corrects, nomme généralement bien le type d'arnaque et respecte le "
          "format de réponse",
          "Ventaja: 10 de 11 correos de prueba correctos, suele nombrar bien el tipo de estafa y respeta el formato de "
          "respuesta",
          "Vantaggio: 10 email di prova su 11 corrette, di solito indica bene il tipo di truffa e rispetta il formato "
          "di risposta"},
         {"Vorteil: versteht Deutsch gut, Apache-2.0-Lizenz", "Advantage: understands German well, Apache 2.0 license",
          "Avantage : comprend bien l'allemand, licence Apache 2.0",
          "Ventaja: entiende bien el alemán, licencia Apache 2.0",
          "Vantaggio: comprende bene il tedesco, licenza Apache 2.0"},
         {"Nachteil: ca. 5 GB groß, ab 16 GB Arbeitsspeicher empfohlen; etwa 3-mal langsamer als ein 3B-Modell "
          "(Grafikkarte ca. 3 s, nur Prozessor ca. 30 s pro Mail)",
          "Disadvantage: about 5 GB, 16 GB of RAM recommended; roughly 3x slower than a 3B model (graphics card about "
          "3 s, CPU only about 30 s per mail)",
          "Inconvénient : environ 5 Go, 16 Go de RAM recommandés ; environ 3 fois plus lent qu'un modèle 3B (carte "
          "graphique env. 3 s, processeur seul env. 30 s par e-mail)",
          "Desventaja: unos 5 GB, se recomiendan 16 GB de RAM; unas 3 veces más lento que un modelo 3B (tarjeta "
          "gráfica unos 3 s, solo procesador unos 30 s por correo)",
          "Svantaggio: circa 5 GB, consigliati 16 GB di RAM; circa 3 volte più lento di un modello 3B (scheda grafica "
          "circa 3 s, solo processore circa 30 s per email)"},
         {"Nachteil: übernimmt gelegentlich einen falschen Hinweis der Vorprüfung",
          "Disadvantage: occasionally adopts a wrong hint from the pre-check",
          "Inconvénient : reprend parfois une fausse indication de la pré-vérification",
          "Desventaja: a veces adopta una indicación errónea de la comprobación previa",
          "Svantaggio: a volte accetta un'indicazione errata del controllo preliminare"},
     }},
     4},
    {"gemma-4-26b",
     {{
         {"Vorteil: im Test alle 11 Mails richtig - auch bei einem absichtlich falschen Hinweis der Vorprüfung - mit "
          "treffenden Betrugsarten",
          "Advantage: all 11 test mails correct - even with a deliberately wrong hint from the pre-check - with "
          "accurate scam types",
          "Avantage : les 11 e-mails de test corrects - même avec une fausse indication volontaire de la "
          "pré-vérification - avec des types d'arnaque précis",
          "Ventaja: los 11 correos de prueba correctos - incluso con una indicación errónea deliberada de la "
          "comprobación previa - con tipos de estafa precisos",
          "Vantaggio: tutte le 11 email di prova corrette - anche con un'indicazione errata deliberata del controllo "
          "preliminare - con tipi di truffa precisi"},
         {"Vorteil: Mixture-of-Experts (nur ~4B aktiv), Apache-2.0-Lizenz",
          "Advantage: Mixture-of-Experts (only ~4B active), Apache 2.0 license",
          "Avantage : Mixture-of-Experts (seulement ~4B actifs), licence Apache 2.0",
          "Ventaja: Mixture-of-Experts (solo ~4B activos), licencia Apache 2.0",
          "Vantaggio: Mixture-of-Experts (solo ~4B attivi), licenza Apache 2.0"},
         {"Nachteil: ca. 17 GB groß, ab 32 GB Arbeitsspeicher und ca. 20 GB Grafikspeicher empfohlen",
          "Disadvantage: about 17 GB, 32 GB of RAM and about 20 GB of graphics memory recommended",
          "Inconvénient : environ 17 Go, 32 Go de RAM et environ 20 Go de mémoire graphique recommandés",
          "Desventaja: unos 17 GB, se recomiendan 32 GB de RAM y unos 20 GB de memoria gráfica",
          "Svantaggio: circa 17 GB, consigliati 32 GB di RAM e circa 20 GB di memoria grafica"},
         {"Nachteil: etwa 1,5-mal langsamer als Gemma 4 E4B (Grafikkarte ca. 4 s pro Mail)",
          "Disadvantage: about 1.5x slower than Gemma 4 E4B (graphics card about 4 s per mail)",
          "Inconvénient : environ 1,5 fois plus lent que Gemma 4 E4B (carte graphique env. 4 s par e-mail)",
          "Desventaja: aproximadamente 1,5 veces más lento que Gemma 4 E4B (tarjeta gráfica unos 4 s por correo)",
          "Svantaggio: circa 1,5 volte più lento di Gemma 4 E4B (scheda grafica circa 4 s per email)"},
     }},
     4},
    {"qwen2.5-3b",
     {{
         {"Vorteil: sehr klein (ca. 2 GB) und schnell (Grafikkarte unter 1 s pro Mail), läuft auch auf schwächeren "
          "Rechnern",
          "Advantage: very small (about 2 GB) and fast (graphics card under 1 s per mail), also runs on weaker "
          "computers",
          "Avantage : très petit (env. 2 Go) et rapide (carte graphique moins de 1 s par e-mail), fonctionne aussi sur "
          "des ordinateurs plus modestes",
          "Ventaja: muy pequeño (unos 2 GB) y rápido (tarjeta gráfica menos de 1 s por correo), funciona también en "
          "equipos más modestos",
          "Vantaggio: molto piccolo (circa 2 GB) e veloce (scheda grafica meno di 1 s per email), funziona anche su "
          "computer meno potenti"},
         {"Nachteil: im Test 8 von 11 Mails richtig, benennt Betrugsarten teils falsch und liefert gelegentlich nicht "
          "auswertbare Antworten",
          "Disadvantage: 8 of 11 test mails correct, sometimes names scam types wrongly and occasionally returns "
          "unusable answers",
          "Inconvénient : 8 e-mails de test sur 11 corrects, nomme parfois mal les types d'arnaque et renvoie parfois "
          "des réponses inexploitables",
          "Desventaja: 8 de 11 correos de prueba correctos, a veces nombra mal los tipos de estafa y ocasionalmente da "
          "respuestas inutilizables",
          "Svantaggio: 8 email di prova su 11 corrette, a volte indica male i tipi di truffa e occasionalmente dà "
          "risposte inutilizzabili"},
     }},
     2},
}};

// Shown when no parameter count is found; the score then stays as it is, neither raised nor
// lowered for size.
constexpr Texts kSizeUnreadable{"Modellgröße nicht aus dem Dateinamen ablesbar",
                                "Model size not readable from the file name",
                                "Taille du modèle illisible à partir du nom de fichier",
                                "No se puede determinar el tamaño del modelo por el nombre del archivo",
                                "Dimensione del modello non deducibile dal nome del file"};
// The first placeholder receives the total and the second the active count. A translation must
// keep that order, since the arguments are filled in by position.
constexpr Texts kMixtureNote{
    "Mixture-of-Experts ({}B gesamt, nur ~{}B aktiv) - schnell wie ein kleines Modell, Qualität eines großen",
    "Mixture-of-Experts ({}B total, only ~{}B active) - as fast as a small model, quality of a large one",
    "Mixture-of-Experts ({}B au total, seulement ~{}B actifs) - rapide comme un petit modèle, qualité d'un grand",
    "Mixture-of-Experts ({}B en total, solo ~{}B activos) - rápido como un modelo pequeño, calidad de uno grande",
    "Mixture-of-Experts ({}B totali, solo ~{}B attivi) - veloce come un modello piccolo, qualità di uno grande"};
// For totals below 1B, printed with one decimal so that 0.5 does not turn into a bare 0.
constexpr Texts kVerySmall{"Sehr klein ({}B) - schwache Format-/Instruktionstreue zu erwarten",
                           "Very small ({}B) - weak format/instruction compliance expected",
                           "Très petit ({}B) - fidélité au format/aux instructions probablement faible",
                           "Muy pequeño ({}B) - se espera poca fidelidad al formato/instrucciones",
                           "Molto piccolo ({}B) - fedeltà al formato/istruzioni probabilmente scarsa"};
// For totals from 1B up to, but not including, 2B.
constexpr Texts kSmall{
    "Klein ({}B) - hielt in Tests das strikte JSON-Format nicht zuverlässig ein, Phishing wird dann übersehen",
    "Small ({}B) - did not reliably keep to the strict JSON format in tests, so phishing may be missed",
    "Petit ({}B) - n'a pas respecté de façon fiable le format JSON strict lors des tests, le phishing peut alors "
    "passer inaperçu",
    "Pequeño ({}B) - en las pruebas no mantuvo de forma fiable el formato JSON estricto, por lo que el phishing puede "
    "pasar desapercibido",
    "Piccolo ({}B) - nei test non ha rispettato in modo affidabile il formato JSON rigoroso, quindi il phishing può "
    "passare inosservato"};
// For totals from 2B to 9B, both ends included.
constexpr Texts kGoodTradeOff{
    "Guter Kompromiss aus Geschwindigkeit und Qualität ({}B)", "Good trade-off between speed and quality ({}B)",
    "Bon compromis entre vitesse et qualité ({}B)", "Buen equilibrio entre velocidad y calidad ({}B)",
    "Buon compromesso tra velocità e qualità ({}B)"};
// For totals above 9B up to and including 20B, the range without a score step.
constexpr Texts kLarge{
    "Groß ({}B) - potenziell gut, aber spürbar langsamer für häufige Hintergrund-Prüfungen",
    "Large ({}B) - potentially good, but noticeably slower for frequent background checks",
    "Grand ({}B) - potentiellement bon, mais nettement plus lent pour des vérifications fréquentes en arrière-plan",
    "Grande ({}B) - potencialmente bueno, pero notablemente más lento para comprobaciones frecuentes en segundo plano",
    "Grande ({}B) - potenzialmente buono, ma sensibilmente più lento per controlli in background frequenti"};
// For totals above 20B that did not qualify as Mixture-of-Experts.
constexpr Texts kVeryLarge{
    "Sehr groß ({}B) - für automatische Hintergrund-Prüfungen vermutlich zu langsam",
    "Very large ({}B) - probably too slow for automatic background checks",
    "Très grand ({}B) - probablement trop lent pour des vérifications automatiques en arrière-plan",
    "Muy grande ({}B) - probablemente demasiado lento para comprobaciones automáticas en segundo plano",
    "Molto grande ({}B) - probabilmente troppo lento per controlli automatici in background"};

constexpr Texts kNonChatNote{"Name deutet auf ein Nicht-Text-/Nicht-Chat-Modell hin (z. B. Sprachsynthese)",
                             "Name suggests a non-text/non-chat model (e.g. speech synthesis)",
                             "Le nom suggère un modèle non textuel/non conversationnel (p. ex. synthèse vocale)",
                             "El nombre sugiere un modelo que no es de texto/chat (p. ej. síntesis de voz)",
                             "Il nome suggerisce un modello non testuale/non chat (es. sintesi vocale)"};
constexpr Texts kInstructNote{"Instruct-/Chat-Tuning erkannt (folgt Formatvorgaben zuverlässiger)",
                              "Instruct/chat tuning detected (follows format instructions more reliably)",
                              "Réglage instruct/chat détecté (respecte plus fidèlement les consignes de format)",
                              "Ajuste instruct/chat detectado (sigue las instrucciones de formato con más fiabilidad)",
                              "Rilevato tuning instruct/chat (segue le istruzioni di formato in modo più affidabile)"};
constexpr Texts kNoInstructNote{"Kein Instruct-/Chat-Tuning im Namen erkennbar - Format-Treue unsicher",
                                "No instruct/chat tuning visible in the name - format compliance uncertain",
                                "Aucun réglage instruct/chat visible dans le nom - fidélité au format incertaine",
                                "No se aprecia ajuste instruct/chat en el nombre - fidelidad al formato incierta",
                                "Nessun tuning instruct/chat visibile nel nome - fedeltà al formato incerta"};
constexpr Texts kCodeNote{"Auf Programmcode spezialisiert - ein allgemeines Modell passt für Mails besser",
                          "Specialized for code - a general model suits emails better",
                          "Spécialisé dans le code - un modèle généraliste convient mieux aux e-mails",
                          "Especializado en código - un modelo general encaja mejor con los correos",
                          "Specializzato nel codice - un modello generale è più adatto alle email"};
// The placeholder receives the machine's total memory in whole gigabytes, not what is free at the
// moment.
constexpr Texts kRamNote{"Passt vermutlich nicht komfortabel in den verfügbaren RAM ({} GB)",
                         "Probably does not fit comfortably in the available RAM ({} GB)",
                         "Ne tient probablement pas confortablement dans la RAM disponible ({} Go)",
                         "Probablemente no cabe cómodamente en la RAM disponible ({} GB)",
                         "Probabilmente non entra comodamente nella RAM disponibile ({} GB)"};
constexpr Texts kVramNote{"Läuft ohne vollständige GPU-Auslagerung (VRAM reicht nicht für das ganze Modell)",
                          "Runs without full GPU offload (VRAM is not enough for the whole model)",
                          "Fonctionne sans déchargement GPU complet (la VRAM ne suffit pas pour tout le modèle)",
                          "Se ejecuta sin descarga completa a la GPU (la VRAM no alcanza para todo el modelo)",
                          "Viene eseguito senza offload GPU completo (la VRAM non basta per l'intero modello)"};

// Ties a name marker to its score step and its note, so both always come from the same entry.
struct QuantMarker {
  std::string_view marker;
  int delta;
  Texts note;
};

// Tested in this order, first match only ("bf16" matches "f16").
constexpr std::array<QuantMarker, 7> kQuantMarkers = {{
    {"q8",
     5,
     {"Hohe Quantisierungsstufe (Q8) - gute Antwortqualität", "High quantization level (Q8) - good response quality",
      "Niveau de quantification élevé (Q8) - bonne qualité de réponse",
      "Nivel de cuantización alto (Q8) - buena calidad de respuesta",
      "Livello di quantizzazione alto (Q8) - buona qualità delle risposte"}},
    {"f16",
     5,
     {"Volle/hohe Präzision - gute Antwortqualität, aber groß",
      "Full/high precision - good response quality, but large",
      "Précision complète/élevée - bonne qualité de réponse, mais volumineux",
      "Precisión completa/alta - buena calidad de respuesta, pero grande",
      "Precisione completa/alta - buona qualità delle risposte, ma grande"}},
    {"q6",
     3,
     {"Solide Quantisierungsstufe (Q6)", "Solid quantization level (Q6)", "Niveau de quantification solide (Q6)",
      "Nivel de cuantización sólido (Q6)", "Livello di quantizzazione solido (Q6)"}},
    {"q5",
     1,
     {"Mittlere Quantisierungsstufe (Q5)", "Medium quantization level (Q5)", "Niveau de quantification moyen (Q5)",
      "Nivel de cuantización medio (Q5)", "Livello di quantizzazione medio (Q5)"}},
    {"q4",
     0,
     {"Übliche Quantisierungsstufe (Q4) - guter Standardkompromiss",
      "Common quantization level (Q4) - good default trade-off",
      "Niveau de quantification courant (Q4) - bon compromis par défaut",
      "Nivel de cuantización habitual (Q4) - buen equilibrio por defecto",
      "Livello di quantizzazione comune (Q4) - buon compromesso predefinito"}},
    {"q3",
     -10,
     {"Niedrige Quantisierungsstufe (Q3) - Format-Treue kann leiden",
      "Low quantization level (Q3) - format compliance may suffer",
      "Niveau de quantification faible (Q3) - la fidélité au format peut en pâtir",
      "Nivel de cuantización bajo (Q3) - la fidelidad al formato puede verse afectada",
      "Livello di quantizzazione basso (Q3) - la fedeltà al formato può risentirne"}},
    {"q2",
     -20,
     {"Sehr niedrige Quantisierungsstufe (Q2) - Format-Treue oft unzuverlässig",
      "Very low quantization level (Q2) - format compliance often unreliable",
      "Niveau de quantification très faible (Q2) - fidélité au format souvent peu fiable",
      "Nivel de cuantización muy bajo (Q2) - fidelidad al formato a menudo poco fiable",
      "Livello di quantizzazione molto basso (Q2) - fedeltà al formato spesso inaffidabile"}},
}};

// Plain substrings of the lower-cased name, without word boundaries: "embed" also covers
// "embedding", and "tts" matches wherever these three letters meet.
constexpr std::array<std::string_view, 5> kNonChatWords = {"vocalis", "orpheus", "whisper", "tts", "embed"};
// The delimiters around "it" keep it from matching inside words: "-it-" is found in
// "gemma-4-e4b-it-q4" but not in "-italian-". The last two entries are family names that count as
// tuned even without a tuning word.
constexpr std::array<std::string_view, 7> kInstructWords = {"instruct", "-it-",  "-it.",   "chat",
                                                            "-chat",    "qwen3", "gpt-oss"};

// A label and the lowest score, inclusive, that earns it.
struct Band {
  int min_score;
  Texts label;
};
// Must stay in descending order, because the first band whose minimum is reached is taken: 75 gets
// the first label, 74 the second. The last minimum is the smallest int, so every score finds a
// band and the search result can be dereferenced without a check.
constexpr std::array<Band, 4> kBands = {{
    {75, {"Sehr gut geeignet", "Very well suited", "Très bien adapté", "Muy adecuado", "Molto adatto"}},
    {55, {"Geeignet", "Suited", "Adapté", "Adecuado", "Adatto"}},
    {35,
     {"Bedingt geeignet", "Conditionally suited", "Adapté sous conditions", "Adecuado con condiciones",
      "Adatto con riserve"}},
    {std::numeric_limits<int>::min(),
     {"Eher ungeeignet", "Rather unsuited", "Plutôt inadapté", "Más bien no adecuado", "Piuttosto inadatto"}},
}};

// These tests compare plain ranges instead of using the cctype functions, so they do not depend on
// the locale and accept the negative char values of UTF-8 bytes.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_dot(char c) { return is_ascii_digit(c) || c == '.'; }

// A run of ASCII digits and dots read as a decimal number: at least one
// digit and at most one dot.
std::optional<float> parse_run(std::string_view run) {
  // A version such as "2.5.1" fails on its second dot. An empty run fails as well, since none_of
  // is true for an empty range.
  if (std::ranges::count(run, '.') > 1 || std::ranges::none_of(run, is_ascii_digit)) return std::nullopt;
  float value = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec != std::errc{} || end != run.data() + run.size()) return std::nullopt;
  return value;
}

// Past the end counts as no letter, so a name that ends in "7b" is still recognised.
bool letter_at(std::string_view s, std::size_t i) { return i < s.size() && is_ascii_letter(s[i]); }

// The total parameter count in billions: the first "b" (not the first byte,
// no ASCII letter after it) directly after a run of digits and dots that
// reads as a number.
std::optional<float> parameter_count(std::string_view name) {
  for (std::size_t i = 1; i < name.size(); ++i) {
    // The letter test keeps "8bit" from being read as 8 billion and "bf16" from being considered
    // at all.
    if (name[i] != 'b' || letter_at(name, i + 1)) continue;
    std::size_t start = i;
    while (start > 0 && is_digit_or_dot(name[start - 1])) --start;
    // In "qwen2.5-3b-instruct" the run before the "b" is "3", because the hyphen stops the
    // backward scan, and the result is 3; the "2.5" is ignored as no "b" follows it. If the run is
    // empty or malformed, the search moves on to the next "b".
    if (auto value = parse_run(name.substr(start, i - start))) return value;
  }
  return std::nullopt;
}

// The active parameter count of a Mixture-of-Experts name: "-a" or "_a", a
// digit, a run of digits and dots, then "b" without an ASCII letter after it;
// the first such candidate only.
std::optional<float> active_parameter_count(std::string_view name) {
  if (name.size() <= 2) return std::nullopt;
  for (std::size_t i = 0; i + 2 < name.size(); ++i) {
    // Requiring a digit after the "a" skips ordinary words such as "-alpha".
    if ((name[i] != '-' && name[i] != '_') || name[i + 1] != 'a' || !is_ascii_digit(name[i + 2])) continue;
    std::size_t end = i + 2;
    while (end < name.size() && is_digit_or_dot(name[end])) ++end;
    if (end >= name.size() || name[end] != 'b' || letter_at(name, end + 1)) continue;
    // In "gemma-4-26b-a4b" the scan starts at the "4" after "-a" and stops at the last "b", so the
    // run is "4". parameter_count finds 26 in the same name, because "26b" comes first.
    if (auto value = parse_run(name.substr(i + 2, end - i - 2))) return value;
  }
  return std::nullopt;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.contains(word); });
}

// Rounded to nearest, ties to even, as printf does.
std::string decimals(float value, int digits) {
  // Large enough for any finite float: the biggest has 39 digits before the point, and one decimal
  // is the most requested here.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(value));
  return buf;
}
std::string one_decimal(float value) { return decimals(value, 1); }
// Because of the rounding rule 2.5 prints as "2" while 3.5 prints as "4".
std::string whole(float value) { return decimals(value, 0); }

}  // namespace

// The checks run in a fixed order, which is also the order of the notes. For a catalogue model
// named "gemma-4-26b-a4b-it-q4_k_m.gguf" on a machine with enough memory the score is 65 + 20
// (Mixture-of-Experts) + 10 (tuning) + 0 (Q4) = 95, the top band; outside the catalogue it would
// be 80.
SuitabilityAssessment assess_model_suitability(std::string_view name, std::uint64_t size_mb, bool is_catalog_model,
                                               const HardwareInfoDto& hardware, Lang language) {
  // Lower-cased once here; every marker table and both count parsers rely on it and would miss
  // capitals such as "7B" or "Q4".
  const std::string lower = to_lower(name);
  SuitabilityAssessment out;
  // Fills the placeholders in the requested language and appends the text. The arguments are views
  // of temporary strings, which live until the call ends, so they must be used up inside it.
  auto note = [&](const Texts& texts, std::initializer_list<std::string_view> args = {}) {
    out.notes.push_back(fill(texts, language, args));
  };

  int score = is_catalog_model ? kBaseCatalog : kBaseOther;
  if (is_catalog_model) note(kCatalogNote);

  const auto known = std::ranges::find_if(kKnownModels, [&](const KnownModel& m) { return lower.contains(m.marker); });
  if (known != kKnownModels.end()) {
    for (std::size_t i = 0; i < known->count; ++i) note(known->notes[i]);
  }

  if (const std::optional<float> total = parameter_count(lower)) {
    const float p = *total;
    const std::optional<float> active = active_parameter_count(lower);
    // Tested before the size bands, which would otherwise judge the model by its total. The active
    // count must be at least 2.5B and smaller than the total, and the total at least 15B; a name
    // that misses one of these is rated by its total like any other model.
    if (active && p > *active && p >= 15.0f && *active >= 2.5f) {
      score += kMixtureOfExperts;
      note(kMixtureNote, {whole(p), whole(*active)});
    } else if (p < 1.0f) {
      // From here on each test relies on the ones before it having failed, so only the upper
      // bounds are written out and the order must stay ascending.
      score += kBelowOneBillion;
      note(kVerySmall, {one_decimal(p)});
    } else if (p < 2.0f) {
      score += kOneToTwoBillion;
      note(kSmall, {one_decimal(p)});
    } else if (p <= 9.0f) {
      score += kTwoToNineBillion;
      note(kGoodTradeOff, {one_decimal(p)});
    } else if (p <= 20.0f) {
      note(kLarge, {one_decimal(p)});
    } else {
      score += kAboveTwentyBillion;
      note(kVeryLarge, {one_decimal(p)});
    }
  } else {
    note(kSizeUnreadable);
  }

  // Non-chat words go first: a name that contains both "whisper" and "chat" loses 40 points and
  // gets no tuning bonus.
  if (contains_any(lower, kNonChatWords)) {
    score += kNonChat;
    note(kNonChatNote);
  } else if (contains_any(lower, kInstructWords)) {
    score += kInstruct;
    note(kInstructNote);
  } else {
    score += kNoInstruct;
    note(kNoInstructNote);
  }

  // Independent of the tuning check, so an instruct coder model nets 10 - 8 = 2 points from both.
  if (lower.contains("coder")) {
    score += kCoder;
    note(kCodeNote);
  }

  // The table's order decides when a name carries several markers: one with "q8" and "q4" counts
  // as Q8. Without a marker there is neither a step nor a note.
  const auto quant =
      std::ranges::find_if(kQuantMarkers, [&](const QuantMarker& q) { return lower.contains(q.marker); });
  if (quant != kQuantMarkers.end()) {
    score += quant->delta;
    note(quant->note);
  }

  if (needs_more_memory(size_mb, hardware.total_ram_mb)) {
    score += kTooLittleMemory;
    // The division drops the fraction: 15900 MiB is shown as 15.
    note(kRamNote, {std::to_string(hardware.total_ram_mb / 1024)});
  } else if (hardware.gpu && hardware.gpu->vram_mb != 0 && hardware.gpu->vram_mb < size_mb) {
    // Reached only when main memory suffices and the video memory is known, since 0 means unknown.
    // A 17000 MiB model on an 8188 MiB card gets this note and keeps its score.
    note(kVramNote);
  }

  // Clamping must precede the narrowing cast. The steps can add up to 50 - 35 - 40 - 8 - 20 - 30 =
  // -83, which as an unsigned byte would read 173 and look like an excellent score. The label is
  // chosen from the clamped value too, so it matches the number shown.
  const int clamped = std::clamp(score, 0, 100);
  out.score = static_cast<std::uint8_t>(clamped);
  out.label = std::string(
      std::ranges::find_if(kBands, [&](const Band& b) { return clamped >= b.min_score; })->label.in(language));
  return out;
}

// Rates the id as a non-catalogue model and keeps only the number, so the language has no effect
// on the result. The pair puts the score first, so sorting such pairs orders them by score and
// then by id.
std::pair<std::uint8_t, std::string> score_model(std::string id, std::uint64_t size_mb, const HardwareInfoDto& hardware,
                                                 Lang language) {
  // Kept as a separate statement because the rating reads `id` through a view; the string may be
  // moved into the pair only afterwards.
  const std::uint8_t score = assess_model_suitability(id, size_mb, false, hardware, language).score;
  return {score, std::move(id)};
}

// Only main memory is passed on, so a model's selectability here does not depend on the graphics
// card or on its score.
std::optional<std::string> not_selectable_text(std::uint64_t size_mb, const HardwareInfoDto& hardware, Lang language) {
  return blocked_reason(size_mb, hardware.total_ram_mb, language);
}

}  // namespace bjw
