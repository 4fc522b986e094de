#include "llm/models/catalog.h"

#include <gtest/gtest.h>

#include "test_folders.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

TEST(Catalog, FiveEntriesInOrderWithAddressesOnTheBuildHost) {
  const auto models = catalog_models();
  ASSERT_EQ(models.size(), 5u);
  const std::string_view ids[] = {"qwen2.5-3b-q4", "llama3.2-3b-q4", "llama3.2-1b-q4", "gemma4-e4b-q4",
                                  "gemma4-26b-a4b-q4"};
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(models[i].id, ids[i]);
    EXPECT_TRUE(models[i].url.starts_with("https://" + std::string(model_host()) + "/"));
    EXPECT_TRUE(models[i].url.ends_with("/resolve/main/" + std::string(models[i].file_name)));
  }
  EXPECT_EQ(models[0].url, "https://" + std::string(model_host()) +
                               "/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf");
  EXPECT_EQ(models[4].display_name, "Gemma 4 26B A4B Instruct (Q4_K_M, größer, höchste Trefferquote)");
  EXPECT_EQ(models[4].size_mb, 16800u);
  EXPECT_EQ(models[1].template_kind, ChatTemplateKind::Llama3);
  EXPECT_EQ(models[3].template_kind, ChatTemplateKind::Gemma);

  const auto autos = auto_recommendable_models();
  ASSERT_EQ(autos.size(), 4u);
  for (std::size_t i = 0; i < autos.size(); ++i) EXPECT_EQ(autos[i], &models[i]);
}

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
    EXPECT_EQ(recommend_catalog_model(HardwareInfoDto{row.ram_mb, std::nullopt}).id, row.want);
  }
}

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
  EXPECT_EQ(local_model_id("/a b/m.gguf"), "local:/a b/m.gguf");
  EXPECT_EQ(lemonade_model_id("Qwen3"), "lemonade:Qwen3");
}

TEST(Catalog, ModelsFolderAndDownloadedFiles) {
  test::TempDir tmp;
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
  test::write_file(catalog_model_path(*dir, qwen), "GGUF");
  fs::create_directories(catalog_model_path(*dir, gemma));
  EXPECT_TRUE(catalog_model_downloaded(*dir, qwen));
  EXPECT_FALSE(catalog_model_downloaded(*dir, gemma)) << "a folder of the file's name";
}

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

}  // namespace
}  // namespace bjw
