// Stage-2 engine readiness on fakes: the clock, the hardware, the local
// server and the loads are scripted, so every row shows which outside calls
// a state leads to and which engine it ends with.
#include <gtest/gtest.h>

#include <latch>

#include <thread>

#include "scan_test_support.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services_fake.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::ScanHarness;
using Calls = std::vector<std::string>;

const LemonadeClient kServer{"http://127.0.0.1:13305", std::nullopt};

std::string describe(const std::shared_ptr<Stage2Engine>& engine) {
  if (!engine) return "none";
  if (const auto* server = std::get_if<Stage2Engine::Lemonade>(&engine->kind))
    return "lemonade:" + server->model + (server->backend ? " " + *server->backend : "");
  return "embedded";
}

std::shared_ptr<Stage2Engine> embedded_engine() {
  return std::make_shared<Stage2Engine>(Stage2Engine::Embedded{nullptr, false});
}
std::shared_ptr<Stage2Engine> server_engine(std::string model) {
  return std::make_shared<Stage2Engine>(Stage2Engine::Lemonade{kServer, std::move(model), std::nullopt});
}

// A machine and a running server on which the automatic choice finds "Llama-3.2-3B-Instruct-GGUF".
void suitable_server(FakeEngineServices& fake) {
  fake.hardware = HardwareInfoDto{32768, GpuInfoDto{"NVIDIA GeForce RTX 4060", 8192, GpuVendor::Nvidia}};
  fake.running_server = kServer;
  LemonadeSystemInfo info;
  info.nvidia_gpu = "NVIDIA GeForce RTX 4060";
  fake.system_info = info;
  fake.models = std::vector<LemonadeModelEntry>{{"Llama-3.2-3B-Instruct-GGUF", {"chat"}, "llamacpp", 2150, true, false}};
}

const Calls kAutoChoiceCalls = {"hardware", "ensure_running", "system_info", "models npu=0", "ensure_running",
                                "system_info", "load_server Llama-3.2-3B-Instruct-GGUF -"};

struct Fixture {
  Fixture() { fake->data_dir = h.tmp.path() / "data"; }
  void set_llm(LlmState llm) { h.state->llm.set(std::move(llm)); }
  LlmState llm() const { return h.state->llm.copy(); }
  std::shared_ptr<FakeEngineServices> fake = std::make_shared<FakeEngineServices>();
  ScanHarness h{{}, fake};
};

struct ScanRow {
  const char* name;
  LlmState llm;
  std::optional<Clock::duration> last_auto_ago;  // auto_choice_started_at this long before now
  bool server_up = false;                        // suitable_server, else no server at all
  Calls calls;
  std::string engine;
  bool auto_stamped = false;  // auto_choice_started_at is now afterwards
};

LlmState llm_with(EngineMode mode, std::optional<std::string> selected, bool chosen = false,
                  std::shared_ptr<Stage2Engine> engine = nullptr) {
  LlmState llm;
  llm.engine_mode = mode;
  llm.selected_model_id = std::move(selected);
  llm.model_chosen_by_user = chosen;
  llm.engine = std::move(engine);
  return llm;
}

TEST(EngineReadiness, ScanPathTable) {
  const std::vector<ScanRow> rows = {
      {"auto, last choice 59 s ago: no new choice", llm_with(EngineMode::Auto, std::nullopt), 59s, true, {}, "none"},
      {"auto, last choice 60 s ago: a new choice whose engine this batch uses", llm_with(EngineMode::Auto, std::nullopt),
       60s, true, kAutoChoiceCalls, "lemonade:Llama-3.2-3B-Instruct-GGUF", true},
      {"auto, never tried, no server: tried and stamped, no engine", llm_with(EngineMode::Auto, "qwen2.5-3b-q4"),
       std::nullopt, false, {"hardware", "discover"}, "none", true},
      {"auto with the embedded fallback loaded: retried, the server engine replaces it",
       llm_with(EngineMode::Auto, "qwen2.5-3b-q4", false, embedded_engine()), 61s, true, kAutoChoiceCalls,
       "lemonade:Llama-3.2-3B-Instruct-GGUF", true},
      {"auto with a server engine loaded: no choice, that engine",
       llm_with(EngineMode::Auto, std::nullopt, false, server_engine("m")), std::nullopt, true, {}, "lemonade:m"},
      {"auto, chosen by the user: no choice, the embedded model is not loaded",
       llm_with(EngineMode::Auto, "qwen2.5-3b-q4", true), std::nullopt, true, {}, "none"},
      {"embedded mode, a server model selected: no reload, nothing", llm_with(EngineMode::Embedded, "lemonade:m"),
       std::nullopt, true, {}, "none"},
      {"server mode, an embedded model selected: no reload", llm_with(EngineMode::Lemonade, "qwen2.5-3b-q4"),
       std::nullopt, true, {}, "none"},
      {"embedded mode, an embedded model selected but not loaded: not loaded here",
       llm_with(EngineMode::Embedded, "local:/bin/sh"), std::nullopt, true, {}, "none"},
      {"server mode, a server model selected and dropped: loaded again",
       llm_with(EngineMode::Lemonade, "lemonade:m"), std::nullopt, true,
       {"ensure_running", "system_info", "load_server m -"}, "lemonade:m"},
      {"\"lemonade:\" alone is a server id with an empty name", llm_with(EngineMode::Lemonade, "lemonade:"),
       std::nullopt, true, {"ensure_running", "system_info", "load_server  -"}, "lemonade:"},
      {"\"lemonade\" without the colon is an embedded id: the automatic choice runs",
       llm_with(EngineMode::Auto, "lemonade"), std::nullopt, false, {"hardware", "discover"}, "none", true},
      {"\"Lemonade:m\" with a capital L is an embedded id", llm_with(EngineMode::Lemonade, "Lemonade:m"),
       std::nullopt, true, {}, "none"},
      {"a selected server model whose server is down: no engine",
       llm_with(EngineMode::Lemonade, "lemonade:m"), std::nullopt, false, {"ensure_running"}, "none"},
  };
  for (const ScanRow& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    LlmState llm = row.llm;
    if (row.last_auto_ago) llm.auto_choice_started_at = f.h.clock->now() - *row.last_auto_ago;
    f.set_llm(llm);
    if (row.server_up) suitable_server(*f.fake);
    std::shared_ptr<Stage2Engine> engine = reload_lemonade_model_for_scan(*f.h.app);
    EXPECT_EQ(f.fake->calls(), row.calls);
    EXPECT_EQ(describe(engine), row.engine);
    EXPECT_EQ(describe(f.llm().engine), row.engine);  // the batch takes the state's engine
    if (row.auto_stamped) {
      EXPECT_EQ(f.llm().auto_choice_started_at, f.h.clock->now());
    }
  }
}

TEST(EngineReadiness, AutomaticChoiceRules) {
  struct Row {
    const char* name;
    std::function<void(FakeEngineServices&)> setup;
    Calls calls;
    bool installed;
  };
  const std::vector<Row> rows = {
      {"NVIDIA machine: the server may be started", suitable_server, kAutoChoiceCalls, true},
      {"no GPU in the machine: a running server is used, none started",
       [](FakeEngineServices& f) {
         suitable_server(f);
         f.hardware.gpu.reset();
       },
       {"hardware", "discover", "system_info", "models npu=0", "ensure_running", "system_info",
        "load_server Llama-3.2-3B-Instruct-GGUF -"},
       true},
      {"Intel GPU, no server running: nothing started",
       [](FakeEngineServices& f) {
         suitable_server(f);
         f.hardware.gpu->vendor = GpuVendor::Intel;
         f.startable_server = f.running_server;
         f.running_server.reset();
       },
       {"hardware", "discover"}, false},
      {"server reports neither an AMD nor an NVIDIA GPU: the model list is not read",
       [](FakeEngineServices& f) {
         suitable_server(f);
         f.system_info = LemonadeSystemInfo{};
       },
       {"hardware", "ensure_running", "system_info"}, false},
      {"no model scores 55: nothing loaded",
       [](FakeEngineServices& f) {
         suitable_server(f);
         f.models = std::vector<LemonadeModelEntry>{{"Llama-3.2-3B-Instruct-GGUF", {"chat"}, "llamacpp", 2150, false, false}};
       },
       {"hardware", "ensure_running", "system_info", "models npu=0"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    row.setup(*f.fake);
    EXPECT_EQ(load_auto_engine_model(*f.h.app), row.installed);
    EXPECT_EQ(f.fake->calls(), row.calls);
    EXPECT_EQ(f.llm().auto_model_id.has_value(), row.installed);
    EXPECT_EQ(f.llm().selected_model_id, std::nullopt);
  }
}

TEST(EngineReadiness, FailedAutomaticLoadIsLoggedAndNotRetriedWithinAMinute) {
  Fixture f;
  suitable_server(*f.fake);
  f.fake->on_server_load = [](const std::string&, const std::optional<std::string>&) -> Result<void> {
    return fail("Modell konnte nicht in Lemonade geladen werden: HTTP 500 Internal Server Error kaputt");
  };
  LogCapture commands("commands");
  EXPECT_EQ(describe(reload_lemonade_model_for_scan(*f.h.app)), "none");
  EXPECT_EQ(commands.lines(),
            (std::vector<std::string>{"warning|Auto-Engine: Lemonade-Modell 'lemonade:Llama-3.2-3B-Instruct-GGUF' "
                                      "konnte nicht geladen werden: Modell konnte nicht in Lemonade geladen werden: "
                                      "HTTP 500 Internal Server Error kaputt"}));
  const std::size_t after_first = f.fake->calls().size();
  f.h.clock->advance(59s);
  reload_lemonade_model_for_scan(*f.h.app);
  EXPECT_EQ(f.fake->calls().size(), after_first);
  f.h.clock->advance(1s);
  reload_lemonade_model_for_scan(*f.h.app);
  EXPECT_GT(f.fake->calls().size(), after_first);
}

TEST(EngineReadiness, EnsureReadyTable) {
  struct Row {
    const char* name;
    LlmState llm;
    Calls calls;
    std::string engine;
  };
  const std::vector<Row> rows = {
      {"an engine loaded, even not the selected one: nothing",
       llm_with(EngineMode::Lemonade, "lemonade:other", true, server_engine("m")), {}, "lemonade:m"},
      {"embedded mode with a server id: no error, no engine", llm_with(EngineMode::Embedded, "lemonade:m", true), {},
       "none"},
      {"server mode with a catalogue id: no error, no engine", llm_with(EngineMode::Lemonade, "qwen2.5-3b-q4", true),
       {}, "none"},
      {"a catalogue model neither downloaded nor in LM Studio: no error, no engine",
       llm_with(EngineMode::Embedded, "qwen2.5-3b-q4", true), {}, "none"},
      {"an unknown catalogue id: no error, no engine", llm_with(EngineMode::Embedded, "kein-modell", true), {},
       "none"},
      {"no model selected, no automatic choice: nothing", llm_with(EngineMode::Lemonade, std::nullopt), {}, "none"},
      {"a selected server model: loaded and installed", llm_with(EngineMode::Auto, "lemonade:m", false),
       {"ensure_running", "system_info", "load_server m -"}, "lemonade:m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.fake->running_server = kServer;
    f.set_llm(row.llm);
    EXPECT_TRUE(ensure_stage2_engine_ready(*f.h.app));
    EXPECT_EQ(f.fake->calls(), row.calls);
    EXPECT_EQ(describe(f.llm().engine), row.engine);
  }
}

TEST(EngineReadiness, LoadModelCheckedRefusesTheOtherKindWithTheModeText) {
  Fixture f;
  f.fake->running_server = kServer;
  auto refused = load_model_checked(*f.h.app, "lemonade:m", {"auto", std::nullopt, false, EngineMode::Embedded});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Der Engine-Modus \"Eingebaut\" erlaubt keine Lemonade-Modelle");
  refused = load_model_checked(*f.h.app, "qwen2.5-3b-q4", {"auto", std::nullopt, false, EngineMode::Lemonade});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Der Engine-Modus \"Lemonade\" erlaubt keine Modelle der eingebauten Engine");
  refused = load_model_checked(*f.h.app, "qwen2.5-3b-q4", {"auto", std::nullopt, false, EngineMode::Embedded});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::model_not_found);
  f.fake->running_server.reset();
  refused = load_model_checked(*f.h.app, "lemonade:m", {"auto", std::nullopt, false, EngineMode::Auto});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Lemonade ist nicht erreichbar - läuft der Lemonade Server?");
  EXPECT_TRUE(f.fake->calls() == (Calls{"ensure_running"}));
}

TEST(EngineReadiness, ResolveModelFileTakesOnlyRegularFiles) {
  Fixture f;
  const auto dir = f.h.tmp.path() / "models";
  std::filesystem::create_directories(dir / "folder.gguf");
  test::write_file(dir / "Meta-Llama-3-8B.gguf", "GGUF");
  test::write_file(dir / "gemma4-it.gguf", "GGUF");
  test::write_file(dir / "qwen.gguf", "GGUF");
  const AppFolders& folders = f.fake->folders();
  EXPECT_EQ(resolve_model_file("local:" + (dir / "folder.gguf").string(), dir, folders), std::nullopt);
  EXPECT_EQ(resolve_model_file("local:" + (dir / "missing.gguf").string(), dir, folders), std::nullopt);
  EXPECT_EQ(resolve_model_file("local:", dir, folders), std::nullopt);
  EXPECT_EQ(resolve_model_file("local:" + (dir / "Meta-Llama-3-8B.gguf").string(), dir, folders)->template_kind,
            ChatTemplateKind::Llama3);
  EXPECT_EQ(resolve_model_file("local:" + (dir / "gemma4-it.gguf").string(), dir, folders)->template_kind,
            ChatTemplateKind::Gemma);
  EXPECT_EQ(resolve_model_file("local:" + (dir / "qwen.gguf").string(), dir, folders)->template_kind,
            ChatTemplateKind::ChatMl);
  EXPECT_EQ(resolve_model_file("lemonade:m", dir, folders), std::nullopt);
  // Only files that start as GGUF: not a script, not an empty file, not three bytes of the magic.
  test::write_file(dir / "script.gguf", "#!/bin/sh\n");
  test::write_file(dir / "empty.gguf", "");
  test::write_file(dir / "short.gguf", "GGU");
  for (const char* name : {"script.gguf", "empty.gguf", "short.gguf"})
    EXPECT_EQ(resolve_model_file("local:" + (dir / name).string(), dir, folders), std::nullopt) << name;
}

TEST(EngineReadiness, SelectionChangedDuringALoadDropsTheLoadedEngine) {
  Fixture f;
  f.fake->running_server = kServer;
  f.set_llm(llm_with(EngineMode::Lemonade, "lemonade:old", true));
  f.fake->on_server_load = [&](const std::string&, const std::optional<std::string>&) -> Result<void> {
    f.h.state->llm.write([](LlmState& llm) { llm.selected_model_id = "lemonade:new"; });
    return {};
  };
  LogCapture commands("commands");
  EXPECT_TRUE(ensure_stage2_engine_ready(*f.h.app));
  EXPECT_EQ(f.llm().engine, nullptr);
  EXPECT_EQ(commands.lines(), (std::vector<std::string>{"info|Stufe-2-Modell 'lemonade:old' geladen (Lemonade · old)"}));
}

TEST(EngineReadiness, ModeChangedDuringTheAutomaticLoadDropsTheEngine) {
  Fixture f;
  suitable_server(*f.fake);
  f.fake->on_server_load = [&](const std::string&, const std::optional<std::string>&) -> Result<void> {
    f.h.state->llm.write([](LlmState& llm) { llm.engine_mode = EngineMode::Embedded; });
    return {};
  };
  EXPECT_FALSE(load_auto_engine_model(*f.h.app));
  EXPECT_EQ(f.llm().engine, nullptr);
  EXPECT_EQ(f.llm().auto_model_id, std::nullopt);
}

TEST(EngineReadiness, StartupTaskTriesAServerModelEightTimesFifteenSecondsApart) {
  Fixture f;
  f.set_llm(llm_with(EngineMode::Lemonade, "lemonade:m", true));
  LogCapture commands("commands");
  std::atomic<bool> done{false};
  std::thread task([&] {
    reload_stage2_model_task(*f.h.app, f.h.token());
    done = true;
  });
  for (int wait = 1; wait < 8; ++wait) {
    ASSERT_TRUE(f.h.clock->wait_for_timers(1, 60s)) << "attempt " << wait;
    f.h.clock->advance(14s);
    EXPECT_EQ(f.h.clock->pending_timers(), 1u);  // still waiting
    f.h.clock->advance(1s);
  }
  task.join();
  EXPECT_TRUE(done);
  const auto lines = commands.lines();
  ASSERT_EQ(lines.size(), 8u);
  for (int attempt = 1; attempt <= 8; ++attempt)
    EXPECT_EQ(lines[attempt - 1], "warning|Stufe-2-Modell konnte nicht nachgeladen werden (Versuch " +
                                      std::to_string(attempt) +
                                      "/8): Lemonade ist nicht erreichbar - läuft der Lemonade Server?");
  EXPECT_EQ(f.h.clock->pending_timers(), 0u);  // no wait after the 8th
}

TEST(EngineReadiness, StartupTaskTriesAnEmbeddedModelOnceAndEndsOnSuccess) {
  Fixture f;
  const auto file = f.h.tmp.path() / "m.gguf";
  test::write_file(file, "GGUF");
  f.set_llm(llm_with(EngineMode::Embedded, "local:" + file.string(), true));
  f.fake->on_embedded_load = [](const std::filesystem::path&) -> Result<std::shared_ptr<LoadedModel>> {
    return fail("Modell kaputt konnte nicht geladen werden");
  };
  LogCapture commands("commands");
  reload_stage2_model_task(*f.h.app, f.h.token());
  EXPECT_EQ(commands.lines(), (std::vector<std::string>{"warning|Stufe-2-Modell konnte nicht nachgeladen werden "
                                                        "(Versuch 1/1): Modell kaputt konnte nicht geladen werden"}));
  f.fake->on_embedded_load = nullptr;
  reload_stage2_model_task(*f.h.app, f.h.token());
  EXPECT_EQ(describe(f.llm().engine), "embedded");
}

TEST(EngineReadiness, SelectingAServerModelInEmbeddedMode) {
  Fixture f;
  f.fake->running_server = kServer;
  f.set_llm(llm_with(EngineMode::Embedded, std::nullopt));
  // Without the user's choice the mode stays and the load fails with its text.
  auto failed = load_selected_model(*f.h.app, "lemonade:m", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Modell konnte nicht geladen werden: Der Engine-Modus \"Eingebaut\" erlaubt keine Lemonade-Modelle");
  EXPECT_EQ(f.llm().engine, nullptr);
  EXPECT_EQ(f.llm().selected_model_id, "lemonade:m");
  // The user's choice switches the mode to auto first, in the file too.
  ASSERT_TRUE(load_selected_model(*f.h.app, "lemonade:m", true));
  EXPECT_EQ(f.llm().engine_mode, EngineMode::Auto);
  EXPECT_TRUE(f.llm().model_chosen_by_user);
  EXPECT_EQ(describe(f.llm().engine), "lemonade:m");
  auto stored = load_config(f.h.tmp.path(), FakeClock());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->llm.engine_mode, EngineMode::Auto);
  EXPECT_EQ(stored->llm.selected_model_id, "lemonade:m");
  EXPECT_TRUE(stored->llm.model_chosen_by_user);
}

// Two selections whose loads overlap: the later one stays, in memory as in
// config.toml, though the earlier load ends last.
TEST(EngineReadiness, OverlappingSelectionsApplyInTheirOrder) {
  Fixture f;
  f.fake->running_server = kServer;
  f.set_llm(llm_with(EngineMode::Lemonade, std::nullopt));
  std::latch first_loading(1), first_may_end(1);
  f.fake->on_server_load = [&](const std::string& model, const std::optional<std::string>&) -> Result<void> {
    if (model == "a") {
      first_loading.count_down();
      first_may_end.wait();
    }
    return {};
  };
  std::thread first([&] { EXPECT_TRUE(load_selected_model(*f.h.app, "lemonade:a", true)); });
  first_loading.wait();
  EXPECT_TRUE(load_selected_model(*f.h.app, "lemonade:b", true));
  first_may_end.count_down();
  first.join();
  EXPECT_EQ(f.llm().selected_model_id, "lemonade:b");
  EXPECT_EQ(describe(f.llm().engine), "lemonade:b");
  auto stored = load_config(f.h.tmp.path(), FakeClock());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->llm.selected_model_id, "lemonade:b");
}

// A server back-end that needs an update is the answer itself (the page asks
// for the update by its code); any other failed load is model_load_failed once.
TEST(EngineReadiness, AFailedServerLoadSaysWhyOnce) {
  Fixture f;
  f.fake->running_server = kServer;
  LlmState llm = llm_with(EngineMode::Lemonade, std::nullopt);
  llm.lemonade_backend = "rocm";
  f.set_llm(llm);
  LemonadeSystemInfo info;
  info.backends = {{"rocm", "update_required", ""}};
  f.fake->system_info = info;
  auto failed = load_selected_model(*f.h.app, "lemonade:m", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error(ErrorCode::lemonade_backend_update_required, {"ROCm"}));
  EXPECT_EQ(model_load_error(failed.error()), failed.error());

  info.backends = {{"rocm", "installed", ""}};
  f.fake->system_info = info;
  f.fake->on_server_load = [](const std::string&, const std::optional<std::string>&) -> Result<void> {
    return fail(ErrorCode::lemonade_unreachable);
  };
  failed = load_selected_model(*f.h.app, "lemonade:m", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::model_load_failed);
  EXPECT_EQ(failed.error().message, "Modell konnte nicht geladen werden: Lemonade nicht erreichbar");
  EXPECT_EQ(model_load_error(failed.error()), failed.error());
}

TEST(EngineReadiness, SelectingAMissingCatalogueModelChangesNothing) {
  Fixture f;
  f.set_llm(llm_with(EngineMode::Auto, "lemonade:m", false, server_engine("m")));
  auto failed = load_selected_model(*f.h.app, "qwen2.5-3b-q4", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::model_not_found);
  EXPECT_EQ(f.llm().selected_model_id, "lemonade:m");
  EXPECT_EQ(describe(f.llm().engine), "lemonade:m");
}

TEST(EngineReadiness, WithoutServicesNothingLoads) {
  ScanHarness h{{}};
  h.state->llm.set(llm_with(EngineMode::Lemonade, "lemonade:m"));
  EXPECT_EQ(reload_lemonade_model_for_scan(*h.app), nullptr);
  EXPECT_EQ(current_lemonade_base_url(*h.app), std::nullopt);
}

}  // namespace
}  // namespace bjw
