// The engine settings and model commands on scripted engine services: what
// each change stores, which engine it leaves loaded and which outside calls
// it makes.
#include <gtest/gtest.h>

#include "llm/models/catalog.h"
#include "commands/ai_engine.h"
#include "commands/model_commands.h"
#include "scan_test_support.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services_fake.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

using CommandCalls = std::vector<std::string>;
// Used both inside the server engines built here and as the running server that the fake reports
// in the Status test.
const LemonadeClient kCommandsServer{"http://127.0.0.1:13305", std::nullopt};

// Enough of an engine for these tests, which look at the kind it holds, at its label and at
// whether the pointer is still the same one.
std::shared_ptr<Stage2Engine> new_embedded_engine() {
  return std::make_shared<Stage2Engine>(Stage2Engine::Embedded{nullptr, false});
}
std::shared_ptr<Stage2Engine> new_server_engine(std::string model, std::optional<std::string> backend = {}) {
  return std::make_shared<Stage2Engine>(Stage2Engine::Lemonade{kCommandsServer, std::move(model), std::move(backend)});
}
// Reduces an engine to a string that a table row can name. A server engine brings its model along,
// so a wrong model shows up as a mismatch too.
std::string engine_kind(const std::shared_ptr<Stage2Engine>& engine) {
  if (!engine) return "none";
  if (const auto* server = std::get_if<Stage2Engine::Lemonade>(&engine->kind)) return "lemonade:" + server->model;
  return "embedded";
}

// Members are initialised in the order they are declared, so fake has to stand before h, which
// takes it as an argument.
struct EngineCommands {
  std::shared_ptr<FakeEngineServices> fake = std::make_shared<FakeEngineServices>();
  test::ScanHarness h{{}, fake};
  const CatalogModel& catalogue = catalog_models()[0];

  // data_dir can only be set in the body, because the temporary folder it lies in belongs to h.
  EngineCommands() { fake->data_dir = h.tmp.path() / "data"; }
  AppHandle& app() { return *h.app; }
  // Returns a copy of the state at this moment. Call it again after a command; a copy taken
  // earlier does not show the change.
  LlmState llm() const { return h.state->llm.copy(); }
  void set_llm(LlmState llm) { h.state->llm.set(std::move(llm)); }
  // Puts a file at the path where the catalogue model is looked for below data/models, so that the
  // model counts as downloaded and an embedded reload can succeed.
  void download_catalogue_model() {
    test::write_file(catalog_model_path(h.tmp.path() / "data" / "models", catalogue), "gguf");
  }
  // std::nullopt means that no config.toml was ever written, which is how the tests prove that a
  // refused command saved nothing. A file that exists but fails to load gives a default
  // StoredConfig instead, so it is not mistaken for a missing one.
  std::optional<StoredConfig> stored() const {
    if (!std::filesystem::exists(h.tmp.path() / "config.toml")) return std::nullopt;
    return load_config(h.tmp.path(), FakeClock()).value_or(StoredConfig{});
  }
};

TEST(AiEngineCommands, FailedChecksChangeNothing) {
  EngineCommands f;
  LlmState before;
  before.engine = new_embedded_engine();
  before.lemonade_url = "http://127.0.0.1:8000";
  f.set_llm(before);
  // Each row breaks one check: the mode, the backend, then the address. They can share one fixture
  // because none of them may change its state.
  for (const auto& [mode, url, backend] : std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
           {"Auto", std::nullopt, "cpu"}, {"auto", std::nullopt, ""}, {"lemonade", "http://10.0.0.2:8000", "cpu"}}) {
    SCOPED_TRACE(mode + " " + backend);
    EXPECT_FALSE(set_ai_engine_settings(f.app(), mode, url, backend, {}));
    // Compares pointers: the engine must be the very same object, not an equal one loaded anew.
    EXPECT_EQ(f.llm().engine, before.engine);
    EXPECT_EQ(f.llm().lemonade_url, before.lemonade_url);
    EXPECT_EQ(f.stored(), std::nullopt);
  }
  EXPECT_TRUE(f.fake->calls().empty());
}

TEST(AiEngineCommands, SettingsAreStoredTrimmed) {
  EngineCommands f;
  LlmState start;
  // A catalogue model chosen by the user, under mode embedded and with no server engine loaded,
  // calls for no reload. The test can therefore do without the model file and look at the stored
  // values alone.
  start.selected_model_id = std::string(f.catalogue.id);
  start.model_chosen_by_user = true;
  f.set_llm(start);
  ASSERT_TRUE(set_ai_engine_settings(f.app(), "embedded", " LOCALHOST ", "vulkan", {}));
  EXPECT_EQ(f.llm().lemonade_url, "LOCALHOST");
  EXPECT_EQ(f.llm().engine_mode, EngineMode::Embedded);
  EXPECT_EQ(f.llm().lemonade_backend, "vulkan");
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->llm.lemonade_url, "LOCALHOST");
  EXPECT_EQ(f.stored()->llm.engine_mode, EngineMode::Embedded);
  EXPECT_EQ(f.stored()->llm.lemonade_backend, "vulkan");
  // A blank address clears the one saved by the call before, in memory and in the file.
  ASSERT_TRUE(set_ai_engine_settings(f.app(), "embedded", "  ", "vulkan", {}));
  EXPECT_EQ(f.llm().lemonade_url, std::nullopt);
  EXPECT_EQ(f.stored()->llm.lemonade_url, std::nullopt);
}

TEST(AiEngineCommands, EngineDropAndReload) {
  struct Row {
    const char* name;
    const char* mode;
    std::optional<std::string> selected;
    bool chosen;
    std::shared_ptr<Stage2Engine> loaded;
    bool auto_loaded;  // the loaded engine is the automatic choice's
    std::string engine_after;
    bool same_engine;  // the very engine that was loaded
  };
  // Each row gets a fresh fixture with this model on disk, so a reload after a drop has something
  // to load. Under lemonade the result is still "none": the catalogue file is not loaded as an
  // embedded engine in that mode, and the command succeeds all the same.
  const std::string catalogue(catalog_models()[0].id);
  const std::vector<Row> rows = {
      {"embedded keeps an embedded engine", "embedded", catalogue, true, new_embedded_engine(), false, "embedded", true},
      {"auto keeps the user's model", "auto", catalogue, true, new_embedded_engine(), false, "embedded", true},
      {"auto without the user's choice reloads", "auto", catalogue, false, new_embedded_engine(), false, "embedded", false},
      {"lemonade drops the embedded engine", "lemonade", catalogue, true, new_embedded_engine(), false, "none", false},
      {"embedded drops the automatic choice's server engine", "embedded", catalogue, false,
       new_server_engine("Llama-3.2-3B-Instruct-GGUF"), true, "embedded", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EngineCommands f;
    f.download_catalogue_model();
    LlmState start;
    start.selected_model_id = r.selected;
    start.model_chosen_by_user = r.chosen;
    start.engine = r.loaded;
    if (r.auto_loaded) start.auto_model_id = "lemonade:Llama-3.2-3B-Instruct-GGUF";
    start.auto_choice_started_at = std::chrono::steady_clock::now();
    f.set_llm(start);
    auto done = set_ai_engine_settings(f.app(), r.mode, std::nullopt, "auto", {});
    ASSERT_TRUE(done) << done.error().message;
    const LlmState after = f.llm();
    EXPECT_EQ(engine_kind(after.engine), r.engine_after);
    // The kind alone cannot tell a kept engine from a reloaded one. In the row "auto without the
    // user's choice reloads" it is "embedded" before and after, and only the pointer differs.
    EXPECT_EQ(after.engine == r.loaded, r.same_engine);
    if (!r.same_engine) {
      // The id of the automatic choice has to go with its engine, since get_model_status reports
      // that id ahead of the selected one.
      EXPECT_EQ(after.auto_model_id, std::nullopt);
    } else {
      // A kept engine must cost no outside call, not even a look for the server.
      EXPECT_TRUE(f.fake->calls().empty());
    }
  }
}

// The order inside the command matters: the settings are saved and the old engine is dropped
// before the new one is loaded. When loading fails, the caller gets the error, but the new mode
// and address stay and no engine is left.
TEST(AiEngineCommands, FailedReloadKeepsTheNewSettings) {
  EngineCommands f;
  LlmState start;
  start.selected_model_id = "lemonade:Qwen3-4B-GGUF";
  start.engine = new_server_engine("Qwen3-4B-GGUF");
  f.set_llm(start);
  auto failed = set_ai_engine_settings(f.app(), "lemonade", "http://127.0.0.1:9", "rocm", {});
  ASSERT_FALSE(failed);
  // The message joins a fixed lead with the reason from the load. The fake has no running server
  // here, which yields that reason.
  EXPECT_EQ(failed.error().message,
            "Modell konnte nicht geladen werden: Lemonade ist nicht erreichbar - läuft der Lemonade Server?");
  EXPECT_EQ(f.llm().engine, nullptr);
  EXPECT_EQ(f.llm().engine_mode, EngineMode::Lemonade);
  EXPECT_EQ(f.stored()->llm.lemonade_url, "http://127.0.0.1:9");
}

// Each block has its own fixture, because the fake keeps a log of calls that would otherwise carry
// over.
TEST(AiEngineCommands, RecheckLooksForTheServerAndChoosesOnlyWhenItMay) {
  {
    EngineCommands f;
    LlmState embedded;
    embedded.engine_mode = EngineMode::Embedded;
    f.set_llm(embedded);
    recheck_ai_engine(f.app(), {});
    EXPECT_EQ(f.fake->calls(), CommandCalls{});
  }
  {
    EngineCommands f;
    LlmState served;
    served.engine = new_server_engine("M");
    f.set_llm(served);
    recheck_ai_engine(f.app(), {});
    // The server is looked for even though an engine is loaded. That auto_choice_started_at is
    // still unset shows that the automatic choice did not begin.
    EXPECT_EQ(f.fake->calls(), CommandCalls{"ensure_running"});  // the loaded server engine is left alone
    EXPECT_EQ(f.llm().auto_choice_started_at, std::nullopt);
  }
  {
    EngineCommands f;
    recheck_ai_engine(f.app(), {});  // auto, nothing loaded: the automatic choice runs (and finds no server)
    // Only the first call is compared, as the automatic choice may go on to make others.
    EXPECT_EQ(f.fake->calls().front(), "ensure_running");
    EXPECT_NE(f.llm().auto_choice_started_at, std::nullopt);
  }
}

TEST(AiEngineCommands, GpuSwitch) {
  EngineCommands f;
  LlmState start;
  // The flag starts as true so that the refusal below can be seen to leave it alone. A refused
  // switch-on neither clears the flag nor writes the file.
  start.gpu_enabled = true;
  f.set_llm(start);
  auto on = set_gpu_enabled(f.app(), true, {});
  EXPECT_EQ(on.error().message, "Diese Installation wurde ohne GPU-Unterstuetzung gebaut");
  EXPECT_TRUE(f.llm().gpu_enabled);
  EXPECT_EQ(f.stored(), std::nullopt);

  ASSERT_TRUE(set_gpu_enabled(f.app(), false, {}));  // no model selected: the flag only
  EXPECT_FALSE(f.llm().gpu_enabled);
  EXPECT_FALSE(f.stored()->llm.gpu_enabled);
  EXPECT_TRUE(f.fake->calls().empty());

  f.download_catalogue_model();
  // Changes one field in place and keeps the flag from the step before, where set_llm would
  // replace the whole state.
  f.h.state->llm.write([&](LlmState& llm) { llm.selected_model_id = std::string(f.catalogue.id); });
  // The flag is already false, yet the call reloads the model; an unchanged value is no shortcut.
  ASSERT_TRUE(set_gpu_enabled(f.app(), false, {}));  // the selected model is reloaded, not as the user's choice
  EXPECT_EQ(engine_kind(f.llm().engine), "embedded");
  // Marking the model as the user's choice here would make mode auto keep it from then on, as the
  // engine_must_go table shows.
  EXPECT_FALSE(f.llm().model_chosen_by_user);
}

TEST(ModelCommands, SelectUnknownModelChangesNothing) {
  EngineCommands f;
  auto missing = select_model(f.app(), "no-such-model", {});
  EXPECT_EQ(missing.error().message, "Modell wurde nicht gefunden (weder heruntergeladen noch lokal vorhanden)");
  EXPECT_EQ(f.llm().selected_model_id, std::nullopt);
  EXPECT_EQ(f.stored(), std::nullopt);

  // The same command with the file in place is the counterpart: it selects the model, marks it as
  // the user's choice and loads it.
  f.download_catalogue_model();
  ASSERT_TRUE(select_model(f.app(), std::string(f.catalogue.id), {}));
  EXPECT_EQ(f.llm().selected_model_id, std::string(f.catalogue.id));
  EXPECT_TRUE(f.llm().model_chosen_by_user);
  EXPECT_EQ(engine_kind(f.llm().engine), "embedded");
}

TEST(ModelCommands, Status) {
  EngineCommands f;
  auto empty = get_model_status(f.app(), {});
  ASSERT_TRUE(empty);
  // The fields are the selected model, downloaded, loaded, GPU enabled and the engine label, in
  // that order.
  EXPECT_EQ(*empty, (ModelStatusDto{std::nullopt, false, false, false, std::nullopt}));

  // The automatic choice's server model is reported; a loaded engine counts as downloaded without asking.
  LlmState chosen;
  // The selected id and the automatic choice's id differ on purpose, so the answer shows which one
  // wins.
  chosen.selected_model_id = std::string(f.catalogue.id);
  chosen.auto_model_id = "lemonade:Llama-3.2-3B-Instruct-GGUF";
  chosen.engine = new_server_engine("Llama-3.2-3B-Instruct-GGUF", "rocm");
  f.set_llm(chosen);
  auto served = get_model_status(f.app(), {});
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, (ModelStatusDto{"lemonade:Llama-3.2-3B-Instruct-GGUF", true, true, false,
                                     "Lemonade · Llama-3.2-3B-Instruct-GGUF · ROCm"}));
  EXPECT_TRUE(f.fake->calls().empty());

  struct Row {
    const char* name;
    std::string selected;
    bool server_running;
    bool downloaded;
  };
  // The folders above the file are arbitrary. The copy is recognised by the catalogue's file name,
  // so the model counts as downloaded although the app's own folder lacks it.
  const auto lms_copy =
      f.h.tmp.path() / "home" / ".lmstudio" / "models" / "o" / "r" / std::string(catalog_models()[1].file_name);
  test::write_sparse(lms_copy, 1024);
  const std::vector<Row> rows = {
      {"server model, no engine, no server", "lemonade:Qwen3-4B-GGUF", false, false},
      {"server model the server lists as downloaded", "lemonade:Qwen3-4B-GGUF", true, true},
      {"server model the server lists as not downloaded", "lemonade:Other-GGUF", true, false},
      {"catalogue model only in LM Studio", std::string(catalog_models()[1].id), false, true},
      {"catalogue model nowhere", std::string(catalog_models()[2].id), false, false},
      {"deleted local file", "local:" + (f.h.tmp.path() / "gone.gguf").string(), false, false},
  };
  f.fake->profile_dir = f.h.tmp.path() / "home";
  // The last flag but one says whether the server has the model: true for Qwen3-4B-GGUF, false for
  // Other-GGUF. The second and third rows read it back.
  f.fake->models = std::vector<LemonadeModelEntry>{{"Qwen3-4B-GGUF", {"chat"}, "llamacpp", 2560, true, false},
                                                   {"Other-GGUF", {"chat"}, "llamacpp", 2560, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The model list stays scripted in every row. In the first row it is out of reach because no
    // server runs, so Qwen3-4B-GGUF is reported as not downloaded.
    f.fake->running_server = r.server_running ? std::optional<LemonadeClient>(kCommandsServer) : std::nullopt;
    LlmState s;
    s.selected_model_id = r.selected;
    s.gpu_enabled = true;
    f.set_llm(s);
    auto status = get_model_status(f.app(), {});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, (ModelStatusDto{r.selected, r.downloaded, false, true, std::nullopt}));
  }

  LlmState embedded;
  embedded.selected_model_id = std::string(f.catalogue.id);
  embedded.engine = new_embedded_engine();
  f.set_llm(embedded);
  EXPECT_EQ(get_model_status(f.app(), {})->engine_label, "Eingebaut (CPU)");
  // An embedded engine is still loaded at this point, so a missing data folder fails the status
  // even when nothing has to be looked up for the download flag.
  f.fake->data_dir.reset();
  auto no_folder = get_model_status(f.app(), {});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with("App-Datenverzeichnis konnte nicht ermittelt werden"))
      << no_folder.error().message;
}

}  // namespace
}  // namespace bjw
