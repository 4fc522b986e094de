// The AI set-up guide: its four paths, the sort and the recommendation on fake
// hardware, fake folders, a scripted model server and a fake LM Studio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "llm/models/catalog.h"
#include "commands/ai_guide.h"
#include "fake_lemonade_server.h"
#include "llm/models/lmstudio.h"
#include "test_folders.h"

namespace bjw {
namespace {

// Bundles what the guide reads, so a test can change the hardware, the folders or the server
// address and run it again on the same state.
struct Guide {
  test::TempDir dir;
  test::FixedAppFolders folders;
  BlockingPool pool{1, 4};
  AppState state{AppStateInit{}};
  HardwareInfoDto hardware{16384, std::nullopt};

  Guide() {
    // The data folder is only named here, while the profile folder is created. A guide run
    // therefore also has to cope with a data folder that does not exist.
    folders.data = dir.path() / "data";
    folders.profile = dir.path() / "home";
    std::filesystem::create_directories(*folders.profile);
  }
  void use_server(std::string url) {
    state.llm.write([&](LlmState& llm) { llm.lemonade_url = std::move(url); });
  }
  Result<AiGuideDto> run(bool want_versions = false) {
    // The services are built anew for each run, and the lambda reads hardware when it is called. A
    // GPU set between two runs thus takes effect in the second.
    AiGuideServices services{folders, LemonadeDiscovery{}, pool, [this] { return hardware; }};
    return get_ai_guide(state, want_versions, services, {});
  }
};

// The reference points into the guide passed in, so that guide must be a named object that
// outlives it. at() throws on a missing path.
const std::vector<GuideModelDto>& path(const AiGuideDto& g, std::size_t i) { return g.paths.at(i).models; }

TEST(AiGuide, NoServerNoGpu) {
  Guide g;
  g.use_server("http://127.0.0.1:1");  // nothing listens there
  auto guide = g.run();
  ASSERT_TRUE(guide) << guide.error().message;
  EXPECT_EQ(guide->recommended_path, "cpu");
  EXPECT_FALSE(guide->lemonade_models_live);
  EXPECT_EQ(guide->lm_studio, (LmStudioInfoDto{false, std::nullopt}));
  ASSERT_EQ(guide->paths.size(), 4u);
  EXPECT_EQ(guide->paths[0].id, "lemonade");
  EXPECT_EQ(guide->paths[3].id, "cpu");
  ASSERT_EQ(path(*guide, 0).size(), 4u);
  // These four rows stand in for the server's own list. Without a server there is nothing to
  // select, hence no id and no available row.
  for (const auto& row : path(*guide, 0)) {
    EXPECT_EQ(row.id, std::nullopt);
    EXPECT_FALSE(row.available);
  }
  // Compares neighbours, so equal scores are allowed; only a rise from one row to the next fails.
  for (std::size_t i = 1; i < path(*guide, 0).size(); ++i) {
    EXPECT_GE(path(*guide, 0)[i - 1].score, path(*guide, 0)[i].score);
  }
  // With no model file anywhere, the last two paths give the same rows, one for each catalogue
  // model.
  EXPECT_EQ(path(*guide, 2), path(*guide, 3));
  EXPECT_EQ(path(*guide, 2).size(), catalog_models().size());
  g.hardware.gpu = GpuInfoDto{"Radeon", 8192, GpuVendor::Amd};
  // The server is still absent. An AMD GPU is enough to recommend its path, unlike the Intel one
  // in the next test.
  EXPECT_EQ(g.run()->recommended_path, "lemonade");
}

TEST(AiGuide, LiveServerListAndCatalogueFiles) {
  // Declared before the server, whose handler holds a reference to it. It is atomic because the
  // handler answers on another thread while the test waits in run().
  std::atomic<bool> models_fail{false};
  test::FakeLemonadeServer server([&](const test::LoggedRequest& r) {
    if (r.path == "health") return test::json(R"({"version":"1"})");
    // A failing system-info must not spoil the result: the guide below still counts the model list
    // as live.
    if (r.path == "system-info") return test::json("{}", 500);
    if (models_fail) return test::json("{}", 500);
    // The same model twice, the later one downloaded.
    return test::json(R"({"data":[{"id":"Llama-3.2-3B-Instruct-GGUF","labels":["chat"],"downloaded":false,)"
                      R"("suggested":true,"recipe":"llamacpp","size":2.1},)"
                      R"({"id":"Llama-3.2-3B-Instruct-GGUF","labels":["chat"],"downloaded":true,"size":2.1},)"
                      R"({"id":"whisper","labels":["audio"],"downloaded":true}]})");
  });
  if (!server.running()) GTEST_SKIP() << "the fake model server could not listen on 127.0.0.1";
  Guide g;
  g.hardware.gpu = GpuInfoDto{"Arc", 8192, GpuVendor::Intel};
  g.use_server(server.url());
  const CatalogModel& first = catalog_models()[0];
  const CatalogModel& second = catalog_models()[1];
  // The two catalogue models lie in different places: the first in the app's own folder, the
  // second in LM Studio's below an unrelated publisher and repo.
  test::write_file(catalog_model_path(*models_dir(g.folders), first), "x");  // downloaded, not in LM Studio
  const auto lms_file = *g.folders.profile / ".lmstudio" / "models" / "other" / "repo" / std::string(second.file_name);
  test::write_sparse(lms_file, kMinLocalModelBytes);
  // A name the catalogue does not know, so this file gets a row of its own with a local id. The
  // file is sparse and takes up little disk space despite its length.
  const auto extra = *g.folders.profile / ".lmstudio" / "models" / "me" / "x" / "extra-q4.gguf";
  test::write_sparse(extra, kMinLocalModelBytes);

  auto guide = g.run();
  ASSERT_TRUE(guide) << guide.error().message;
  EXPECT_TRUE(guide->lemonade_models_live);
  EXPECT_EQ(guide->recommended_path, "lemonade");
  // Three entries come in and two rows come out: the audio model is left out, and the double entry
  // is not merged.
  ASSERT_EQ(path(*guide, 0).size(), 2u);
  // Equal scores: the available row first.
  EXPECT_EQ(path(*guide, 0)[0].score, path(*guide, 0)[1].score);
  EXPECT_EQ(path(*guide, 0)[0].id, "lemonade:Llama-3.2-3B-Instruct-GGUF");
  EXPECT_TRUE(path(*guide, 0)[0].available);

  // A missing name is reported and yields an empty row, so the checks that follow fail by value
  // instead of reading past the end. ASSERT_NE cannot be used here because it returns without a
  // value.
  const auto row = [&](std::size_t p, std::string_view name) {
    const auto& rows = path(*guide, p);
    const auto it = std::ranges::find(rows, name, &GuideModelDto::name);
    EXPECT_NE(it, rows.end()) << name;
    return it == rows.end() ? GuideModelDto{} : *it;
  };
  const auto lm_first = row(1, first.display_name);
  EXPECT_EQ(lm_first.id, std::nullopt);
  EXPECT_FALSE(lm_first.available);
  // The row offers a term to search for in LM Studio, and that must not be the bare file name.
  EXPECT_FALSE(lm_first.search_term->ends_with(".gguf"));
  EXPECT_TRUE(row(2, first.display_name).available);
  EXPECT_EQ(row(1, second.display_name).id, std::string(second.id));
  EXPECT_TRUE(row(1, second.display_name).available);
  // A file found in LM Studio also serves the cpu path. The reverse does not hold: the first
  // model, in the app's folder, is not available on the LM Studio path.
  EXPECT_TRUE(row(3, second.display_name).available);
  EXPECT_EQ(path(*guide, 1).size(), catalog_models().size() + 1);  // the matched file has no second row
  EXPECT_EQ(row(1, "extra-q4.gguf").id, local_model_id(extra));

  // The server still answers health, but its list fails. The guide then falls back to the same
  // four rows as without a server.
  models_fail = true;
  auto unread = g.run();
  EXPECT_FALSE(unread->lemonade_models_live);
  EXPECT_EQ(path(*unread, 0).size(), 4u);
  EXPECT_EQ(unread->recommended_path, "cpu");  // Intel: only a live list recommends the server
}

TEST(AiGuide, LmStudioDetection) {
  test::TempDir home;
  const auto lms = home.path() / ".lmstudio" / "bin" / "lms";
  EXPECT_EQ(detect_lmstudio(true, home.path(), {}), (LmStudioInfoDto{false, std::nullopt}));
  // A folder at the program's path must not pass for an installation. It is removed again so that
  // the script can take its name.
  std::filesystem::create_directories(lms);  // a folder of that name
  EXPECT_EQ(detect_lmstudio(true, home.path(), {}), (LmStudioInfoDto{false, std::nullopt}));
  std::filesystem::remove(lms);
  const auto marker = home.path() / "ran";
  // The script leaves a marker whenever it runs and fails unless its first argument is "version".
  // It prints blanks around the number and a second line, so the expected "0.3.31" proves that the
  // first line is taken and trimmed.
  test::write_file(lms, "#!/bin/sh\ntouch '" + marker.string() +
                            "'\n[ \"$1\" = version ] || exit 3\n"
                            "printf '  0.3.31  \\nsecond line\\n'\n");
  chmod(lms.c_str(), 0755);
  EXPECT_EQ(detect_lmstudio(false, home.path(), {}), (LmStudioInfoDto{true, std::nullopt}));
  EXPECT_FALSE(std::filesystem::exists(marker));  // no process without the version asked for
  EXPECT_EQ(detect_lmstudio(true, home.path(), {}), (LmStudioInfoDto{true, "0.3.31"}));
  // With exit code 1 the printed 1.0 is discarded. LM Studio still counts as installed, only
  // without a version.
  test::write_file(lms, "#!/bin/sh\necho 1.0\nexit 1\n");
  EXPECT_EQ(detect_lmstudio(true, home.path(), {}), (LmStudioInfoDto{true, std::nullopt}));
}

}  // namespace
}  // namespace bjw
