#include "records/ai_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace bjw {
namespace {

TEST(BlockedReason, SizePlusAQuarterAgainstMemory) {
  struct Row {
    std::uint64_t size_mb, ram_mb;
    std::size_t language;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {16000, 16384, 0, "Nicht wählbar: braucht ca. 20 GB Arbeitsspeicher, dieser Rechner hat 16 GB"},
      {16000, 16384, 1, "Not selectable: needs about 20 GB of memory, this computer has 16 GB"},
      {16000, 16384, 2, "Non sélectionnable : nécessite environ 20 Go de mémoire, cet ordinateur en a 16 Go"},
      {16000, 16384, 3, "No seleccionable: necesita unos 20 GB de memoria, este ordenador tiene 16 GB"},
      {16000, 16384, 4, "Non selezionabile: richiede circa 20 GB di memoria, questo computer ne ha 16 GB"},
      {16000, 16384, 9, "Nicht wählbar: braucht ca. 20 GB Arbeitsspeicher, dieser Rechner hat 16 GB"},
      {13000, 16384, 1, std::nullopt},
      {13107, 16384, 1, std::nullopt},  // 13107 + 3276 = 16383
      {13108, 16384, 1, "Not selectable: needs about 17 GB of memory, this computer has 16 GB"},  // 16385
      {4096, 4096, 1, "Not selectable: needs about 5 GB of memory, this computer has 4 GB"},
      {0, 16384, 1, std::nullopt},
      {16000, 0, 1, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), 1024, 1,
       "Not selectable: needs about 22517998136852480 GB of memory, this computer has 1 GB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size_mb);
    EXPECT_EQ(blocked_reason(row.size_mb, row.ram_mb, row.language), row.want);
  }
}

TEST(AiRecordsJson, CompactKeysInFieldOrderAbsentAsNull) {
  AiEngineInfoDto info{
      "auto",       std::nullopt,
      "",           false,
      std::nullopt, {false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {}, std::nullopt}};
  EXPECT_EQ(to_json(info),
            R"({"mode":"auto","lemonade_url":null,"lemonade_backend":"","cuda_build":false,"gpu_vendor":null,)"
            R"("lemonade":{"reachable":false,"installed":false,"url":null,"version":null,"amd_gpu":null,)"
            R"("nvidia_gpu":null,"amd_npu":false,"backends":[],"auto_backend":null}})");
  EXPECT_EQ(to_json(HardwareInfoDto{16384, std::nullopt}), R"({"total_ram_mb":16384,"gpu":null})");
  EXPECT_EQ(to_json(HardwareInfoDto{8192, GpuInfoDto{"Arc", 0, GpuVendor::Intel}}),
            R"({"total_ram_mb":8192,"gpu":{"name":"Arc","vram_mb":0,"vendor":"intel"}})");
  EXPECT_EQ(to_json(ModelStatusDto{}),
            R"({"selected_model_id":null,"downloaded":false,"loaded":false,"gpu_enabled":false,"engine_label":null})");
  EXPECT_EQ(to_json(ModelEntryDto{
                "qwen2.5-3b-q4", "embedded", "Qwen", 4000, true, true, "Lemonade", 87, "gut", {"passt"}, std::nullopt,
                "weaker_computers"}),
            R"({"id":"qwen2.5-3b-q4","engine":"embedded","display_name":"Qwen","size_mb":4000,"recommended":true,)"
            R"("available":true,"source":"Lemonade","suitability_score":87,"suitability_label":"gut",)"
            R"("suitability_notes":["passt"],"blocked_reason":null,"note":"weaker_computers"})");
  AiGuideDto guide;
  guide.recommended_path = "cpu";
  guide.lm_studio.installed = true;
  guide.lm_studio.version = "0.3";
  for (std::string_view path : {"lemonade", "lmstudio", "nvidia", "cpu"})
    guide.paths.push_back({std::string(path), {}});
  GuideModelDto model;
  model.name = "Gemma";
  model.size_mb = 5000;
  model.score = 70;
  model.label = "ok";
  model.search_term = "gemma";
  guide.paths.back().models.push_back(model);
  EXPECT_EQ(to_json(guide),
            R"({"recommended_path":"cpu","lm_studio":{"installed":true,"version":"0.3"},"lemonade_models_live":false,)"
            R"("paths":[{"id":"lemonade","models":[]},{"id":"lmstudio","models":[]},{"id":"nvidia","models":[]},)"
            R"({"id":"cpu","models":[{"id":null,"name":"Gemma","size_mb":5000,"score":70,"label":"ok","notes":[],)"
            R"("available":false,"search_term":"gemma","blocked_reason":null,"note":null}]}]})");
  EXPECT_EQ(to_json(AiToolUpdatesDto{}), R"({"lemonade_latest":null})");
  EXPECT_EQ(to_json(LemonadeBackendDto{"rocm", "ROCm", "installed"}),
            R"({"name":"rocm","label":"ROCm","state":"installed"})");
}

TEST(DownloadProgressJson, FourKeysInOrderWithNullForAbsentOrNonFinite) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    DownloadProgressDto progress;
    std::string_view want;
  };
  const Row rows[] = {
      {{"qwen2.5-3b-q4", 1048576, std::nullopt, std::nullopt},
       R"({"model_id":"qwen2.5-3b-q4","bytes_downloaded":1048576,"total_bytes":null,"percent":null})"},
      {{"vulkan", 512, 2048, 25.0}, R"({"model_id":"vulkan","bytes_downloaded":512,"total_bytes":2048,"percent":25.0})"},
      {{"m", 0, 10, nan}, R"({"model_id":"m","bytes_downloaded":0,"total_bytes":10,"percent":null})"},
      {{"m", 0, std::nullopt, -inf}, R"({"model_id":"m","bytes_downloaded":0,"total_bytes":null,"percent":null})"},
      {{"m", std::numeric_limits<std::uint64_t>::max(), 0, 12.5},
       R"({"model_id":"m","bytes_downloaded":18446744073709551615,"total_bytes":0,"percent":12.5})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(to_json(row.progress), row.want);
  }
}

}  // namespace
}  // namespace bjw
