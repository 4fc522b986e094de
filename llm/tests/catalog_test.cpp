/*
 * Checks the catalogue of language models and the functions around it that turn ids, file names
 * and hardware facts into entries, templates and labels. Several tests walk a local table of
 * inputs and expected results, with SCOPED_TRACE naming the row, so one failing row does not hide
 * the others. Two tests touch the disk: one puts files into a temporary folder to see what counts
 * as downloaded, the other reads a page script from the source tree and compares it with the
 * catalogue. Entries are picked by position in places, so reordering the catalogue breaks tests
 * beyond the one that checks the order.
 */
#include "llm/models/catalog.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_folders.h"
#include "test_places.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

TEST(Catalog, FiveEntriesInOrderWithAddressesOnTheBuildHost) {
  const auto models = catalog_models();
  // Stops here on a wrong count, since the loop below indexes the five ids with the catalogue's
  // size.
  ASSERT_EQ(models.size(), 5u);
  const std::string_view ids[] = {"qwen2.5-3b-q4", "llama3.2-3b-q4", "llama3.2-1b-q4", "gemma4-e4b-q4",
                                  "gemma4-26b-a4b-q4"};
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(models[i].id, ids[i]);
    // The host is asked from model_host() and not spelled out, so the check holds for whichever
    // host that function returns.
    EXPECT_TRUE(models[i].url.starts_with("https://" + std::string(model_host()) + "/"));
    // The last part of the address must equal file_name, which is also the name the file gets in
    // the models folder.
    EXPECT_TRUE(models[i].url.ends_with("/resolve/main/" + std::string(models[i].file_name)));
  }
  EXPECT_EQ(models[0].url, "https://" + std::string(model_host()) +
                               "/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf");
  EXPECT_EQ(models[4].display_name, "Gemma 4 26B A4B Instruct (Q4_K_M)");
  // The note is a key, not a text to show; the page script maps it to a text for each language.
  EXPECT_EQ(catalog_note(models[4]), "larger_best_hits");
  EXPECT_EQ(catalog_note(models[1]), std::nullopt);
  EXPECT_EQ(models[4].size_mb, 16800u);
  EXPECT_EQ(models[1].template_kind, ChatTemplateKind::Llama3);
  EXPECT_EQ(models[3].template_kind, ChatTemplateKind::Gemma);

  // The list holds pointers, compared by address: they must point into the same storage that
  // catalog_models() exposes, not at copies. The first four entries qualify and the fifth, the
  // 16800 MB one, is left out.
  const auto autos = auto_recommendable_models();
  ASSERT_EQ(autos.size(), 4u);
  for (std::size_t i = 0; i < autos.size(); ++i) EXPECT_EQ(autos[i], &models[i]);
}

// Lookup neither trims, folds letter case nor accepts a prefix. A near miss gives null, not the
// closest entry.
TEST(Catalog, IdsMatchExactly) {
  struct Row {
    std::string_view id;
    bool found;
  };
  const Row rows[] = {
      {"qwen2.5-3b-q4", true},
      {"gemma4-26b-a4b-q4", true},
      {"qwen2.5-3b-q4 ", false},
      {" qwen2.5-3b-q4", false},
      {"QWEN2.5-3B-Q4", false},
      {"Qwen2.5-3b-q4", false},
      {"", false},
      {"qwen2.5-3b", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + std::string(row.id) + "'");
    const CatalogModel* model = find_catalog_model(row.id);
    EXPECT_EQ(model != nullptr, row.found);
    if (model) {
      EXPECT_EQ(model->id, row.id);
    }
  }
}

// Memory is cut down to whole GiB before it is compared with the limits 8 and 16. 8191 MB is 7 GiB
// and still gets the smallest model, 8192 MB is 8 GiB and gets the next one. The last row, 1024
// GiB, shows that even plenty of memory does not lead to the largest entry.
TEST(Catalog, RecommendationByWholeGibibytes) {
  struct Row {
    std::uint64_t ram_mb;
    std::string_view want;
  };
  const Row rows[] = {
      {0, "llama3.2-1b-q4"},    {4095, "llama3.2-1b-q4"}, {8191, "llama3.2-1b-q4"},    {8192, "qwen2.5-3b-q4"},
      {16383, "qwen2.5-3b-q4"}, {16384, "gemma4-e4b-q4"}, {1u << 20, "gemma4-e4b-q4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ram_mb);
    // The second field stays empty in every row, so memory alone decides here.
    EXPECT_EQ(recommend_catalog_model(HardwareInfoDto{row.ram_mb, std::nullopt}).id, row.want);
  }
}

// A prefix counts only in lower case and with its colon. Everything else is taken as a catalogue
// id and kept whole in rest, even if no such entry exists. "lemonade:" is still the lemonade form,
// with an empty rest, so callers must expect an empty name.
TEST(Catalog, ThreeIdFormsByExactPrefix) {
  struct Row {
    std::string_view id;
    ModelIdForm form;
    std::string_view rest;
  };
  const Row rows[] = {
      {"local:/home/u/m.gguf", ModelIdForm::local_file, "/home/u/m.gguf"},
      {"lemonade:Qwen3-4B-GGUF", ModelIdForm::lemonade, "Qwen3-4B-GGUF"},
      {"lemonade:", ModelIdForm::lemonade, ""},
      {"Lemonade:Qwen3", ModelIdForm::catalog, "Lemonade:Qwen3"},
      {"LOCAL:/m.gguf", ModelIdForm::catalog, "LOCAL:/m.gguf"},
      {"lemonade", ModelIdForm::catalog, "lemonade"},
      {"qwen2.5-3b-q4", ModelIdForm::catalog, "qwen2.5-3b-q4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const ModelIdParts parts = split_model_id(row.id);
    EXPECT_EQ(parts.form, row.form);
    EXPECT_EQ(parts.rest, row.rest);
  }
  // The builders put the prefix in front and change nothing else; the blank in the path is neither
  // escaped nor quoted.
  EXPECT_EQ(local_model_id("/a b/m.gguf"), "local:/a b/m.gguf");
  EXPECT_EQ(lemonade_model_id("Qwen3"), "lemonade:Qwen3");
}

TEST(Catalog, ModelsFolderAndDownloadedFiles) {
  test::TempDir tmp;
  // Starts without a data folder, which is what makes the first models_dir call fail.
  test::FixedAppFolders folders;
  auto missing = models_dir(folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "App-Datenverzeichnis konnte nicht ermittelt werden: kein Benutzerverzeichnis bekannt");

  folders.data = tmp.path();
  auto dir = models_dir(folders);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.path() / "models");
  EXPECT_FALSE(fs::exists(*dir)) << "nothing is created";

  const CatalogModel& qwen = catalog_models()[0];
  const CatalogModel& gemma = catalog_models()[3];
  EXPECT_EQ(catalog_model_path(*dir, qwen), *dir / "qwen2.5-3b-instruct-q4_k_m.gguf");
  EXPECT_FALSE(catalog_model_downloaded(*dir, qwen)) << "no folder at all";
  // Four bytes are enough: the check looks for a file of that name, not for its size or content.
  test::write_file(catalog_model_path(*dir, qwen), "GGUF");
  // Creates a directory where the model file would be, so a plain existence test would wrongly
  // report this model as downloaded.
  fs::create_directories(catalog_model_path(*dir, gemma));
  EXPECT_TRUE(catalog_model_downloaded(*dir, qwen));
  EXPECT_FALSE(catalog_model_downloaded(*dir, gemma)) << "a folder of the file's name";
}

// The name is searched for substrings without regard to letter case. "llama" and "mistral" give
// Llama3 and win over "gemma4", as the merged name shows. Only generation 4 of gemma gives Gemma,
// so gemma-2 falls back to ChatMl like any unknown or empty name. Bytes that are not valid UTF-8
// must not stop the search.
TEST(Catalog, TemplateKindFromName) {
  struct Row {
    std::string_view name;
    ChatTemplateKind want;
  };
  const Row rows[] = {
      {"MiStRaL-7B-Instruct-v0.3.Q4_K_M.gguf", ChatTemplateKind::Llama3},
      {"Llama-3.2-3B-Instruct-Q4_K_M.gguf", ChatTemplateKind::Llama3},
      {"gemma-4-E4B-it-Q4_K_M.gguf", ChatTemplateKind::Gemma},
      {"GEMMA4-mini.gguf", ChatTemplateKind::Gemma},
      {"gemma-2-9b-it-Q4_K_M.gguf", ChatTemplateKind::ChatMl},
      {"tinyllama-gemma4-merge.gguf", ChatTemplateKind::Llama3},
      {"qwen2.5-3b-instruct-q4_k_m.gguf", ChatTemplateKind::ChatMl},
      {"", ChatTemplateKind::ChatMl},
      {"\xff\xfeLLAMA", ChatTemplateKind::Llama3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(template_kind_for_model_name(row.name), row.want);
  }
}

// Known backends get their usual spelling only when written in lower case. "VULKAN" and unknown
// names pass through as they are, and without a backend the last separator is dropped too.
TEST(Catalog, EngineLabels) {
  struct Row {
    EngineFacts engine;
    std::string_view want;
  };
  const Row rows[] = {
      {EmbeddedEngineFacts{false}, "Eingebaut (CPU)"},
      {EmbeddedEngineFacts{true}, "Eingebaut (NVIDIA CUDA)"},
      {LemonadeEngineFacts{"Qwen3-4B-GGUF", "vulkan"}, "Lemonade \u00b7 Qwen3-4B-GGUF \u00b7 Vulkan"},
      {LemonadeEngineFacts{"m", "cpu"}, "Lemonade \u00b7 m \u00b7 CPU"},
      {LemonadeEngineFacts{"m", "rocm"}, "Lemonade \u00b7 m \u00b7 ROCm"},
      {LemonadeEngineFacts{"m", "cuda"}, "Lemonade \u00b7 m \u00b7 CUDA"},
      {LemonadeEngineFacts{"m", "VULKAN"}, "Lemonade \u00b7 m \u00b7 VULKAN"},
      {LemonadeEngineFacts{"m", "npu-xdna"}, "Lemonade \u00b7 m \u00b7 npu-xdna"},
      {LemonadeEngineFacts{"m", std::nullopt}, "Lemonade \u00b7 m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(format_engine_label(row.engine), row.want);
  }
}

// Every catalogue note has its text in each of the page's five languages
// (apps/desktop/src/i18n-models.js), and the page has no note the catalogue
// does not name: a new note without its page texts fails here.
TEST(Catalog, PageHasEveryNoteInFiveLanguages) {
  // Reads the script from the source tree, so the tree must be present when the test runs.
  std::ifstream in(std::string(places::source_dir) + "/apps/desktop/src/i18n-models.js", std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string source = read.str();
  const std::string marker = "export const MODEL_NOTES = ";
  const std::size_t start = source.find(marker);
  // A file that cannot be opened leaves source empty and also ends here.
  ASSERT_NE(start, std::string::npos);
  // Takes the last "};" of the whole script, so MODEL_NOTES must stay the last such block; a later
  // one would be pulled into the slice and spoil the parse.
  const std::size_t end = source.rfind("};");
  ASSERT_NE(end, std::string::npos);
  // The length keeps the closing brace and drops the semicolon. With start 0, the 27 characters of
  // the marker and end 40, it is 41 - 27 = 14, which covers positions 27 to 40. The literal must
  // be strict JSON, with quoted keys and no trailing comma. With exceptions off, a bad text
  // becomes a discarded value, which the next line catches.
  const auto page = nlohmann::json::parse(source.substr(start + marker.size(), end + 1 - start - marker.size()),
                                          nullptr, false);
  ASSERT_TRUE(page.is_object()) << "MODEL_NOTES is no JSON object";
  std::set<std::string> notes;
  for (const CatalogModel& model : catalog_models()) {
    if (const auto note = catalog_note(model)) notes.insert(*note);
  }
  // Four different notes among five models, one of which has none, means that no two models share
  // a note.
  EXPECT_EQ(notes.size(), 4u);
  ASSERT_EQ(page.size(), 5u);
  for (const std::string lang : {"de", "en", "fr", "es", "it"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(page.contains(lang) && page[lang].is_object());
    for (const std::string& note : notes) {
      // contains comes first because operator[] on a const json with a missing key is undefined
      // behaviour. The null value used instead then fails the string check.
      const auto& text = page[lang].contains(note) ? page[lang][note] : nlohmann::json();
      EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty()) << note;
    }
    // The reverse direction: a note left on the page after its model is gone fails too.
    for (const auto& [id, text] : page[lang].items()) EXPECT_TRUE(notes.contains(id)) << "page note without model: " << id;
  }
}

}  // namespace
}  // namespace bjw
