/*
 * Checks how a language model is rated from its file name, file size, catalogue flag and the
 * machine's memory. A table of cases runs through one parameterized test that compares score,
 * label and, where given, the exact list of notes in order. Plain tests below it cover the edges
 * of the VRAM note, the rating without the catalogue flag, and the text shown when a model needs
 * more RAM than the computer has. The last of these also checks that such a text and the RAM note
 * agree. The rows share the note strings defined first, so a changed wording is corrected in one
 * place.
 */
#include "llm/models/suitability.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

// Sizes are in MB, so 16384 appears in the note texts as 16 GB. A RAM value of 0 stands for an
// unknown amount and must produce neither a RAM note nor a refusal text.
HardwareInfoDto machine(std::uint64_t ram_mb, std::uint64_t vram_mb = 0) {
  HardwareInfoDto hw{ram_mb, std::nullopt};
  // With vram_mb at 0 the gpu field stays nullopt, meaning no graphics card at all. A card that
  // reports 0 MB is a different input and has to be built by hand, as
  // VramNoteNeedsAKnownSmallerVram does.
  if (vram_mb != 0) hw.gpu = GpuInfoDto{"NVIDIA GeForce RTX 4060", vram_mb, GpuVendor::Nvidia};
  return hw;
}

// German notes used by several rows.
const std::string kCatalogDe = "Für diese Aufgabe ausgewähltes Katalog-Modell";
// The rows expect this note for names containing "instruct", "chat" and the short "-it" of the
// Gemma names.
const std::string kInstructDe = "Instruct-/Chat-Tuning erkannt (folgt Formatvorgaben zuverlässiger)";
const std::string kNoInstructDe = "Kein Instruct-/Chat-Tuning im Namen erkennbar - Format-Treue unsicher";
const std::string kQ4De = "Übliche Quantisierungsstufe (Q4) - guter Standardkompromiss";
// A missing size is neutral: such an instruct model is expected at 60, while a readable 4B lifts
// the same kind of name to 75.
const std::string kUnreadableDe = "Modellgröße nicht aus dem Dateinamen ablesbar";
// These notes follow the catalogue note and come before the size note; the comparison is on the
// whole vector, so their order matters.
const std::vector<std::string> kGemma26bDe = {
    "Vorteil: im Test alle 11 Mails richtig - auch bei einem absichtlich falschen Hinweis der Vorprüfung - mit "
    "treffenden Betrugsarten",
    "Vorteil: Mixture-of-Experts (nur ~4B aktiv), Apache-2.0-Lizenz",
    "Nachteil: ca. 17 GB groß, ab 32 GB Arbeitsspeicher und ca. 20 GB Grafikspeicher empfohlen",
    "Nachteil: etwa 1,5-mal langsamer als Gemma 4 E4B (Grafikkarte ca. 4 s pro Mail)"};
// Expected for a server model too, where the catalogue flag is false: the notes depend on the
// recognised name, and the score stays at the 75 of any other 4B instruct model.
const std::vector<std::string> kGemmaE4bDe = {
    "Vorteil: im Test 10 von 11 Mails richtig, nennt die Betrugsart meist treffend und hält das Antwortformat "
    "zuverlässig ein",
    "Vorteil: versteht Deutsch gut, Apache-2.0-Lizenz",
    "Nachteil: ca. 5 GB groß, ab 16 GB Arbeitsspeicher empfohlen; etwa 3-mal langsamer als ein 3B-Modell "
    "(Grafikkarte ca. 3 s, nur Prozessor ca. 30 s pro Mail)",
    "Nachteil: übernimmt gelegentlich einen falschen Hinweis der Vorprüfung"};
// Both numbers come from the name: in "26B-A4B" the first is the total and the one after the A is
// the active part.
const std::string kMoe26De =
    "Mixture-of-Experts (26B gesamt, nur ~4B aktiv) - schnell wie ein kleines Modell, Qualität eines großen";
// The RAM note comes last in the rows that have it and costs 30 points: the 26B catalogue model
// gets 95 with 32 GB and 65 with 16 GB.
const std::string kRam16De = "Passt vermutlich nicht komfortabel in den verfügbaren RAM (16 GB)";
// Unlike the RAM note this one costs nothing: the 95 of the 26B row is the 80 of the server
// mixture-of-experts row plus 15 for the catalogue.
const std::string kVramDe = "Läuft ohne vollständige GPU-Auslagerung (VRAM reicht nicht für das ganze Modell)";

// Joins the lists in argument order, which lets a row put single notes before and after a shared
// block. Single notes need their own braces to form a vector.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Case {
  // Becomes the last part of the test name, so it must be unique in the table and may hold only
  // letters, digits and underscores, as GoogleTest requires.
  std::string title;
  std::string name;
  // A size of 0 means unknown and switches off the memory notes; the rest of the rating still
  // works from the name.
  std::uint64_t size_mb;
  // Worth 15 points and the leading catalogue note: the 3B model scores 90 with it and 75 without
  // it.
  bool catalog;
  HardwareInfoDto hardware;
  Lang language;
  // The sum after limiting. The Llama 70B rows lose points for size, missing tuning, Q3 and RAM,
  // which adds up to -25, and must report 0.
  int score;
  // The rows pin the label steps only roughly: 75 is still the best label and 72 the second, 60 is
  // second and 45 third, 40 is third and 30 the lowest.
  std::string label;
  std::vector<std::string> notes;  // empty: not checked
};

class Suitability : public testing::TestWithParam<Case> {};

TEST_P(Suitability, ScoreLabelAndNotes) {
  const Case& c = GetParam();
  const SuitabilityAssessment got = assess_model_suitability(c.name, c.size_mb, c.catalog, c.hardware, c.language);
  EXPECT_EQ(got.score, c.score);
  EXPECT_EQ(got.label, c.label);
  // An empty list skips the check, so a row cannot use it to demand that there are no notes.
  if (!c.notes.empty()) {
    EXPECT_EQ(got.notes, c.notes);
  }
}

// Several rows guard the name parsing. "bert-based-boba" has many a b but no number before it, and
// "1.2.3b" is no valid number, so both count as unreadable. "e4b" still reads as 4.0B. In
// "30b-a1b-a3b" the first candidate, a1b, is not accepted as an active size and a3b is not tried,
// so the model is rated as a plain 30B with 40 points. A non-chat word such as "whisper"
// suppresses the tuning note even though "instruct" is in the name.
INSTANTIATE_TEST_SUITE_P(
    Examples, Suitability,
    testing::Values(
        Case{"catalogue_qwen_90",
             "qwen2.5-3b-instruct-q4_k_m.gguf",
             2100,
             true,
             machine(16384),
             kGerman,
             90,
             "Sehr gut geeignet",
             {kCatalogDe,
              "Vorteil: sehr klein (ca. 2 GB) und schnell (Grafikkarte unter 1 s pro Mail), läuft auch auf "
              "schwächeren Rechnern",
              "Nachteil: im Test 8 von 11 Mails richtig, benennt Betrugsarten teils falsch und liefert gelegentlich "
              "nicht auswertbare Antworten",
              "Guter Kompromiss aus Geschwindigkeit und Qualität (3.0B)", kInstructDe, kQ4De}},
        Case{"catalogue_qwen_90_en",
             "qwen2.5-3b-instruct-q4_k_m.gguf",
             2100,
             true,
             machine(16384),
             kEnglish,
             90,
             "Very well suited",
             {"Catalog model selected for this task",
              "Advantage: very small (about 2 GB) and fast (graphics card under 1 s per mail), also runs on weaker "
              "computers",
              "Disadvantage: 8 of 11 test mails correct, sometimes names scam types wrongly and occasionally returns "
              "unusable answers",
              "Good trade-off between speed and quality (3.0B)",
              "Instruct/chat tuning detected (follows format instructions more reliably)",
              "Common quantization level (Q4) - good default trade-off"}},
        Case{"catalogue_llama_1b_45",
             "Llama-3.2-1B-Instruct-Q4_K_M.gguf",
             808,
             true,
             machine(16384),
             kGerman,
             45,
             "Bedingt geeignet",
             {kCatalogDe,
              "Klein (1.0B) - hielt in Tests das strikte JSON-Format nicht zuverlässig ein, Phishing wird dann "
              "übersehen",
              kInstructDe, kQ4De}},
        Case{"catalogue_gemma_26b_65_ram_note", "gemma-4-26B-A4B-it-Q4_K_M.gguf", 16800, true, machine(16384), kGerman,
             65, "Geeignet", concat({{kCatalogDe}, kGemma26bDe, {kMoe26De, kInstructDe, kQ4De, kRam16De}})},
        Case{"catalogue_gemma_26b_65_ram_note_en",
             "gemma-4-26B-A4B-it-Q4_K_M.gguf",
             16800,
             true,
             machine(16384),
             kEnglish,
             65,
             "Suited",
             {}},
        Case{"catalogue_gemma_26b_95_vram_note", "gemma-4-26B-A4B-it-Q4_K_M.gguf", 16800, true, machine(32768, 8192),
             kGerman, 95, "Sehr gut geeignet",
             concat({{kCatalogDe}, kGemma26bDe, {kMoe26De, kInstructDe, kQ4De, kVramDe}})},
        Case{"server_qwen3_moe_80",
             "Qwen3-30B-A3B-Instruct-2507-GGUF",
             17400,
             false,
             machine(32768),
             kGerman,
             80,
             "Sehr gut geeignet",
             {"Mixture-of-Experts (30B gesamt, nur ~3B aktiv) - schnell wie ein kleines Modell, Qualität eines großen",
              kInstructDe}},
        Case{"server_qwen3_4b_75",
             "Qwen3-4B-Instruct-2507-GGUF",
             2560,
             false,
             machine(16384),
             kGerman,
             75,
             "Sehr gut geeignet",
             {"Guter Kompromiss aus Geschwindigkeit und Qualität (4.0B)", kInstructDe}},
        Case{"server_phi_no_size_60",
             "Phi-4-mini-instruct-GGUF",
             2490,
             false,
             machine(16384),
             kGerman,
             60,
             "Geeignet",
             {kUnreadableDe, kInstructDe}},
        Case{"every_b_before_a_letter",
             "bert-based-boba-instruct",
             500,
             false,
             machine(16384),
             kGerman,
             60,
             "Geeignet",
             {kUnreadableDe, kInstructDe}},
        Case{"non_chat_replaces_instruct_10",
             "whisper-large-v3-instruct",
             1500,
             false,
             machine(16384),
             kGerman,
             10,
             "Eher ungeeignet",
             {kUnreadableDe, "Name deutet auf ein Nicht-Text-/Nicht-Chat-Modell hin (z. B. Sprachsynthese)"}},
        Case{"coder_q8_72",
             "deepseek-coder-7b-instruct-q8_0.gguf",
             7000,
             false,
             machine(16384),
             kGerman,
             72,
             "Geeignet",
             {"Guter Kompromiss aus Geschwindigkeit und Qualität (7.0B)", kInstructDe,
              "Auf Programmcode spezialisiert - ein allgemeines Modell passt für Mails besser",
              "Hohe Quantisierungsstufe (Q8) - gute Antwortqualität"}},
        Case{"clamped_minus_25",
             "Llama-3.3-70B-Base-Q3_K_M.gguf",
             34000,
             false,
             machine(32768),
             kGerman,
             0,
             "Eher ungeeignet",
             {"Sehr groß (70.0B) - für automatische Hintergrund-Prüfungen vermutlich zu langsam", kNoInstructDe,
              "Niedrige Quantisierungsstufe (Q3) - Format-Treue kann leiden",
              "Passt vermutlich nicht komfortabel in den verfügbaren RAM (32 GB)"}},
        Case{"clamped_minus_25_en",
             "Llama-3.3-70B-Base-Q3_K_M.gguf",
             34000,
             false,
             machine(32768),
             kEnglish,
             0,
             "Rather unsuited",
             {"Very large (70.0B) - probably too slow for automatic background checks",
              "No instruct/chat tuning visible in the name - format compliance uncertain",
              "Low quantization level (Q3) - format compliance may suffer",
              "Probably does not fit comfortably in the available RAM (32 GB)"}},
        Case{"known_model_as_server_model", "gemma-4-e4b-it-GGUF", 5000, false, machine(16384), kGerman, 75,
             "Sehr gut geeignet",
             concat({kGemmaE4bDe, {"Guter Kompromiss aus Geschwindigkeit und Qualität (4.0B)", kInstructDe}})},
        Case{"first_moe_candidate_decides",
             "model-30b-a1b-a3b-instruct",
             0,
             false,
             machine(16384),
             kGerman,
             40,
             "Bedingt geeignet",
             {"Sehr groß (30.0B) - für automatische Hintergrund-Prüfungen vermutlich zu langsam", kInstructDe}},
        Case{"fractional_size_and_bf16",
             "tiny-0.5b-chat-bf16.gguf",
             0,
             false,
             machine(16384),
             kGerman,
             30,
             "Eher ungeeignet",
             {"Sehr klein (0.5B) - schwache Format-/Instruktionstreue zu erwarten", kInstructDe,
              "Volle/hohe Präzision - gute Antwortqualität, aber groß"}},
        Case{"size_zero_and_vram_zero_add_no_memory_note",
             "qwen3-4b-instruct",
             0,
             false,
             machine(0),
             kGerman,
             75,
             "Sehr gut geeignet",
             {"Guter Kompromiss aus Geschwindigkeit und Qualität (4.0B)", kInstructDe}},
        Case{"two_dots_do_not_parse",
             "model-1.2.3b-instruct",
             100,
             false,
             machine(16384),
             kGerman,
             60,
             "Geeignet",
             {kUnreadableDe, kInstructDe}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.title; });

TEST(Suitability, VramNoteNeedsAKnownSmallerVram) {
  HardwareInfoDto zero_vram{32768, GpuInfoDto{"Intel UHD", 0, GpuVendor::Intel}};
  // The two notes are the size and the tuning note; a third would mean that 0 MB was taken as a
  // real, too small amount.
  EXPECT_EQ(assess_model_suitability("qwen3-4b-instruct", 16000, false, zero_vram, kGerman).notes.size(), 2u);
  // A file exactly as large as the VRAM gets no note; one MB more, in the next check, does. The 32
  // GB of RAM keep the RAM note out of the way.
  EXPECT_EQ(assess_model_suitability("qwen3-4b-instruct", 8192, false, machine(32768, 8192), kGerman).notes.size(), 2u);
  EXPECT_EQ(assess_model_suitability("qwen3-4b-instruct", 8193, false, machine(32768, 8192), kGerman).notes.back(),
            kVramDe);
}

TEST(Suitability, ScoreModelRatesAServerModelWithoutTheCatalogueBase) {
  // The same name, size and machine as the first table row, which scores 90 with the catalogue
  // flag. The name comes back unchanged as the id.
  const auto [score, id] = score_model("qwen2.5-3b-instruct-q4_k_m.gguf", 2100, machine(16384), kGerman);
  EXPECT_EQ(score, 75);
  EXPECT_EQ(id, "qwen2.5-3b-instruct-q4_k_m.gguf");
}

TEST(Suitability, NotSelectableText) {
  struct Row {
    std::uint64_t size_mb, ram_mb;
    Lang language;
    // nullopt means the model may be chosen, which is also the answer when file size or RAM is 0.
    std::optional<std::string> want;
  };
  // The rows fit a need of 1.25 times the file size. 16800 MB become 21000 MB, about 20.5 GB,
  // shown as 21; 16384 MB become exactly 20 GB. 13107 MB become 16383.75 MB and just fit into
  // 16384.
  const Row rows[] = {
      {16800, 16384, kGerman, "Nicht wählbar: braucht ca. 21 GB Arbeitsspeicher, dieser Rechner hat 16 GB"},
      {16800, 16384, kEnglish, "Not selectable: needs about 21 GB of memory, this computer has 16 GB"},
      {16384, 16384, kGerman, "Nicht wählbar: braucht ca. 20 GB Arbeitsspeicher, dieser Rechner hat 16 GB"},
      {13107, 16384, kGerman, std::nullopt},
      {0, 16384, kGerman, std::nullopt},
      {16800, 0, kGerman, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size_mb);
    EXPECT_EQ(not_selectable_text(row.size_mb, machine(row.ram_mb), row.language), row.want);
    if (row.want) {
      // Always asks in German, whatever the row's language, because the prefix compared below is
      // German. The machine has no graphics card, so a VRAM note cannot take the last place.
      const auto notes =
          assess_model_suitability("x-7b-instruct", row.size_mb, false, machine(row.ram_mb), kGerman).notes;
      EXPECT_TRUE(notes.back().starts_with("Passt vermutlich nicht")) << "a row that cannot be chosen has the RAM note";
    }
  }
}

}  // namespace
}  // namespace bjw
