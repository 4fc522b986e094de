// list_models against a scripted model server, fake folders and a fake LM
// Studio: which rows appear in which engine mode, the recommendation, and
// LM Studio copies of catalogue models listed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "ai_test_env.h"
#include "llm/models/catalog.h"
#include "commands/model_list.h"
#include "fake_lemonade_server.h"
#include "llm/models/lmstudio.h"
#include "log_capture.h"
#include "peer_required.h"

namespace bjw {
namespace {

using test::FakeLemonadeServer;

// health, system information and the model list `models` (500 when empty text).
FakeLemonadeServer::Script server_with(const std::string* models) {
  // Keeps the pointer and reads the text at each request, so a test can change the answer between
  // two calls. The string must outlive the server, which is why the tests declare it first.
  return [models](const test::LoggedRequest& r) {
    if (r.path == "health") return test::json(R"({"version":"9.1"})");
    if (r.path == "system-info") return test::json("{}");
    // Reached by any path other than the two above, the model list in particular.
    if (models->empty()) return test::json(R"({"error":{"message":"x"}})", 500);
    return test::json(*models);
  };
}

// The pointer leads into `rows` and is valid only as long as that vector lives unchanged. It is
// null when no row has the id.
const ModelEntryDto* find_row(const std::vector<ModelEntryDto>& rows, std::string_view id) {
  const auto it = std::ranges::find(rows, id, &ModelEntryDto::id);
  return it == rows.end() ? nullptr : &*it;
}

// The tests use it to show that there is one recommendation at most, or none at all, across the
// whole list.
int recommended_count(const std::vector<ModelEntryDto>& rows) {
  return static_cast<int>(std::ranges::count(rows, true, &ModelEntryDto::recommended));
}

// The server is running and has a downloaded chat model to offer, so an empty call log means that
// the mode itself keeps list_models from asking.
TEST(ModelList, EmbeddedModeAsksNoServer) {
  std::string models =
      R"({"data":[{"id":"Qwen3-4B-Instruct-2507-GGUF","labels":["chat"],"downloaded":true,"size":2.5}]})";
  FakeLemonadeServer server(server_with(&models));
  REQUIRE_LISTENING(server, "model server");
  test::AiEnv env;
  env.set_engine(EngineMode::Embedded, server.url());
  const auto extra = env.lmstudio() / "me" / "x" / "extra-q4.gguf";
  // Exactly the smallest size that is accepted for a local model, so the limit itself counts as
  // large enough. The file is sparse and needs hardly any disk space.
  test::write_sparse(extra, kMinLocalModelBytes);

  auto rows = list_models(env.app, {});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(server.calls().empty());
  // Every catalogue model plus the one file found in the LM Studio folder.
  ASSERT_EQ(rows->size(), catalog_models().size() + 1);
  EXPECT_EQ(recommended_count(*rows), 1);
  EXPECT_EQ(rows->front().id, recommend_catalog_model(env.hardware).id);
  EXPECT_TRUE(rows->front().recommended);
  const ModelEntryDto* local = find_row(*rows, local_model_id(extra));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->engine, "embedded");
  EXPECT_EQ(local->display_name, "extra-q4.gguf");
  EXPECT_EQ(local->source, "Bereits vorhanden (LM Studio)");
  EXPECT_TRUE(local->available);
  // Starts at 2, so the first pair compared is rows 1 and 2. Row 0 is left out because the
  // recommendation stands in front whatever its score.
  for (std::size_t i = 2; i < rows->size(); ++i) {  // after the recommended row: by score
    EXPECT_GE((*rows)[i - 1].suitability_score, (*rows)[i].suitability_score);
  }
}

// Takes one server through four states: not reachable, an empty list, two equal models and a
// failing list. `models` is changed only between the calls, never while one is running.
TEST(ModelList, ServerRowsAndTheirRecommendation) {
  std::string models;
  FakeLemonadeServer server(server_with(&models));
  REQUIRE_LISTENING(server, "model server");
  test::AiEnv env;

  // In this mode the rows come from the server alone. When it cannot be reached the list is empty,
  // but the call still succeeds.
  env.set_engine(EngineMode::Lemonade, test::kNoServerUrl);
  auto none = list_models(env.app, {});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  env.set_engine(EngineMode::Auto, server.url());
  models = R"({"data":[]})";
  auto empty = list_models(env.app, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), catalog_models().size());
  EXPECT_EQ(recommended_count(*empty), 0);  // a list read, even empty, takes the catalogue's recommendation away

  // Two models that rate alike, the first one downloaded: it is recommended.
  models =
      R"({"data":[{"id":"Llama-3.2-3B-Instruct-GGUF","labels":["chat"],"downloaded":true,"size":2.1},)"
      R"({"id":"Llama-3.2-3B-Instruct-GGUF-copy","labels":["chat"],"suggested":true,"recipe":"llamacpp","size":2.1}]})";
  auto tie = list_models(env.app, {});
  ASSERT_TRUE(tie);
  const ModelEntryDto* a = find_row(*tie, "lemonade:Llama-3.2-3B-Instruct-GGUF");
  const ModelEntryDto* b = find_row(*tie, "lemonade:Llama-3.2-3B-Instruct-GGUF-copy");
  ASSERT_TRUE(a && b);
  // A precondition of the test: if the two ratings ever drift apart, it stops here and does not
  // pass for a reason other than the tie.
  ASSERT_EQ(a->suitability_score, b->suitability_score);
  ASSERT_GE(a->suitability_score, 55);
  // The copy is marked as suggested and still loses: at equal scores, being downloaded counts for
  // more.
  EXPECT_TRUE(a->recommended);
  EXPECT_EQ(tie->front().id, a->id);
  EXPECT_EQ(a->source, "Lemonade");
  EXPECT_EQ(a->engine, "lemonade");
  // The server gives the size in GB: 2.1 times 1024 is 2150.4, cut to 2150.
  EXPECT_EQ(a->size_mb, 2150u);
  // Its entry has no "downloaded" field, which is read as not downloaded.
  EXPECT_FALSE(b->available);
  EXPECT_EQ(recommended_count(*tie), 1);

  models.clear();  // the list answers 500: a warning, and the catalogue's recommendation
  // Capturing starts only now, so the single line expected below belongs to the failing call.
  test::LogCapture log("commands");
  auto failed = list_models(env.app, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->size(), catalog_models().size());
  EXPECT_EQ(recommended_count(*failed), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning|Lemonade-Modellliste nicht abrufbar: ")) << log.lines()[0];
}

// A catalogue model that exists only in LM Studio takes over that copy and shows it as its source.
// Once the model has been downloaded as well, the copy gets a row of its own.
TEST(ModelList, LmStudioCopiesOfCatalogueModelsAreListedOnce) {
  test::AiEnv env;
  env.set_engine(EngineMode::Embedded, std::nullopt);
  env.state.language.set(7);  // outside 1..4: German
  const CatalogModel& first = catalog_models()[0];
  const CatalogModel& second = catalog_models()[1];
  // first: only in LM Studio; second: in LM Studio and downloaded.
  const auto first_copy = env.lmstudio() / "a" / "b" / std::string(first.file_name);
  const auto second_copy = env.lmstudio() / "c" / "d" / std::string(second.file_name);
  test::write_sparse(first_copy, kMinLocalModelBytes);
  test::write_sparse(second_copy, kMinLocalModelBytes);
  // One byte is enough: the catalogue row goes by the presence of the file, not by its size.
  test::write_file(catalog_model_path(env.models(), second), "x");

  auto rows = list_models(env.app, {});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(find_row(*rows, first.id)->source, "Bereits vorhanden (LM Studio)");
  EXPECT_TRUE(find_row(*rows, first.id)->available);
  // The copy is already represented by the catalogue row, so a second row would list the same file
  // twice.
  EXPECT_EQ(find_row(*rows, local_model_id(first_copy)), nullptr);
  EXPECT_EQ(find_row(*rows, second.id)->source, "Eigener Download");
  ASSERT_NE(find_row(*rows, local_model_id(second_copy)), nullptr);
  // The extra row is the LM Studio copy of the second model; the copy of the first adds none.
  EXPECT_EQ(rows->size(), catalog_models().size() + 1);
  // The third model is in neither place, so it is not available and has no source.
  EXPECT_FALSE(find_row(*rows, catalog_models()[2].id)->available);
  EXPECT_EQ(find_row(*rows, catalog_models()[2].id)->source, std::nullopt);

  // Unlike an unreachable server, a missing data folder makes the whole call fail.
  env.folders.data.reset();  // the models folder cannot be determined
  auto failed = list_models(env.app, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "App-Datenverzeichnis konnte nicht ermittelt werden: kein Benutzerverzeichnis bekannt");
}

}  // namespace
}  // namespace bjw
