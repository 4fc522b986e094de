// The commands that reach the local model server, on the real engine services
// against a scripted server at the configured address: the back-end
// installation with its engine rebuild, the server form of download_model
// and the engine information.
#include <gtest/gtest.h>

#include <atomic>

#include "ai_test_env.h"
#include "commands/ai_engine.h"
#include "commands/model_download.h"
#include "commands/server_upkeep.h"
#include "fake_lemonade_server.h"
#include "peer_required.h"

namespace bjw {
namespace {

using test::FakeLemonadeServer;
using Answer = FakeLemonadeServer::Answer;

// The rocm back end is only "installable" and there is no NVIDIA entry. EngineInfo relies on both:
// it expects no automatic back end and an empty nvidia_gpu.
constexpr const char* kSystemInfo =
    R"({"recipes":{"llamacpp":{"backends":{"vulkan":{"state":"installed"},"rocm":{"state":"installable"},)"
    R"("cpu":{"state":"installed"}}}},"devices":{"amd_gpu":[{"name":"Radeon RX 7800","available":true}],)"
    R"("amd_npu":{"available":true}}})";

// A server with health, system information, an empty model list and a load
// that fails; install and pull answer what `install` holds.
struct Server {
  // Atomic because the test changes it while the handler reads it on a server thread. It is
  // declared before `fake`, so it exists before the first request and outlives the server.
  std::atomic<int> install{0};  // 0: a stream of two events, 1: 500, 2: a plain answer
  // The known paths are answered first; whatever is left, install and pull among them, falls
  // through to the checks of `install`.
  FakeLemonadeServer fake{[this](const test::LoggedRequest& r) -> Answer {
    if (r.path == "health") return test::json(R"({"version":"9.1.2"})");
    if (r.path == "system-info") return test::json(kSystemInfo);
    if (r.path.starts_with("models")) return test::json(R"({"data":[]})");
    if (r.path == "load") return test::json(R"({"error":"model not found"})", 404);
    if (install == 1) return test::json(R"({"error":{"message":"x"}})", 500);
    if (install == 2) return test::json(R"({"status":"ok"})");
    // The tests compute the expected bytes from these numbers: 50 percent of 4000 is 2000, and 100
    // percent is 4000.
    return {200,
            "text/event-stream",
            {"event: progress\ndata: {\"percent\":50,\"bytes_total\":4000}\n\n",
             "event: complete\ndata: {\"percent\":100,\"bytes_total\":4000}\n\n"},
            {}};
  }};
  // Keeps only the calls that change something, in their order, so the tests can compare exact
  // lists however many GET requests for health or system information come between them.
  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls())
      if (c.starts_with("POST")) out.push_back(c);
    return out;
  }
};

// An engine that serves as a marker: the tests compare its pointer to see whether the state still
// holds the same object or has dropped it.
std::shared_ptr<Stage2Engine> embedded_engine() {
  return std::make_shared<Stage2Engine>(Stage2Engine::Embedded{nullptr, false});
}

// The name is checked before anything goes over the network. The server is up and configured here,
// yet its call log stays empty, without even a health request.
TEST(ServerUpkeep, UpdateBackendRefusalsSendNothing) {
  Server server;
  REQUIRE_LISTENING(server.fake, "model server");
  test::AiEnv env;
  env.set_engine(EngineMode::Auto, server.fake.url());
  // "CPU" is refused although "cpu" is a known back end: the comparison is case-sensitive.
  for (const std::string name : {"auto", "CPU", "metal", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(update_lemonade_backend(env.app, name, {}).error().message, "Unbekanntes Lemonade-Backend: " + name);
  }
  EXPECT_TRUE(server.fake.calls().empty());

  // A valid name gets past the name check, so this error comes from the missing server.
  env.set_engine(EngineMode::Auto, test::kNoServerUrl);
  EXPECT_EQ(update_lemonade_backend(env.app, "rocm", {}).error().message,
            "Lemonade ist nicht erreichbar - läuft der Lemonade Server?");
  EXPECT_TRUE(env.scan.events.events().empty());
}

// Follows the engine in the shared state through three installations: a refused one keeps it, a
// successful one drops it, and one whose reload fails leaves none behind. The steps build on each
// other, because the list of POST calls at the end covers all three.
TEST(ServerUpkeep, UpdateBackendInstallsThenRebuildsTheEngine) {
  Server server;
  REQUIRE_LISTENING(server.fake, "model server");
  test::AiEnv env;
  env.set_engine(EngineMode::Auto, server.fake.url());
  const auto loaded = embedded_engine();
  env.state.llm.write([&](LlmState& llm) { llm.engine = loaded; });

  server.install = 1;  // refused: the engine stays
  auto refused = update_lemonade_backend(env.app, "rocm", {});
  EXPECT_EQ(refused.error().message,
            "Lemonade-Backend konnte nicht installiert werden: HTTP 500 Internal Server Error x");
  // Pointer equality: the very same engine object must still be there, not an equal new one.
  EXPECT_EQ(env.state.llm.copy().engine, loaded);
  EXPECT_TRUE(env.scan.events.events().empty());

  server.install = 0;  // installed: the engine is dropped and, with nothing selected, stays empty
  ASSERT_TRUE(update_lemonade_backend(env.app, "rocm", {}));
  EXPECT_EQ(env.state.llm.copy().engine, nullptr);
  const auto events = env.scan.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "lemonade-install-progress");
  // The event's model_id carries the back end's name, and the bytes are derived from the
  // percentage: 50 percent of 4000 gives 2000.
  EXPECT_EQ(events[0].second, R"({"model_id":"rocm","bytes_downloaded":2000,"total_bytes":4000,"percent":50.0})");
  EXPECT_EQ(events[1].second, R"({"model_id":"rocm","bytes_downloaded":4000,"total_bytes":4000,"percent":100.0})");

  // The selected server model cannot be loaded again: the installation stands, no engine.
  env.state.llm.write([&](LlmState& llm) {
    llm.selected_model_id = "lemonade:Qwen3-4B-GGUF";
    llm.engine = loaded;
  });
  // The plain answer lets the installation succeed, so the failure that follows can only come from
  // the load request, which the script answers with 404.
  server.install = 2;
  auto reload = update_lemonade_backend(env.app, "vulkan", {});
  ASSERT_FALSE(reload);
  EXPECT_TRUE(reload.error().message.starts_with(
      "Modell konnte nicht geladen werden: Modell konnte nicht in Lemonade geladen werden: HTTP 404 Not Found"))
      << reload.error().message;
  EXPECT_EQ(env.state.llm.copy().engine, nullptr);
  // One install per call, but a single load: the second call had no selected model and therefore
  // asked for none.
  EXPECT_EQ(server.posts(), (std::vector<std::string>{"POST install", "POST install", "POST install", "POST load"}));
}

// An id with the "lemonade:" prefix goes to the server as a pull. Without a reachable server it
// fails before any event is sent.
TEST(ModelDownload, ServerModelNeedsARunningServer) {
  Server server;
  REQUIRE_LISTENING(server.fake, "model server");
  test::AiEnv env;
  env.set_engine(EngineMode::Auto, test::kNoServerUrl);
  EXPECT_EQ(download_model(env.app, {}, "lemonade:Qwen3-4B-GGUF", {}).error().message,
            "Lemonade ist nicht erreichbar - läuft der Lemonade Server?");
  EXPECT_TRUE(env.scan.events.events().empty());

  env.set_engine(EngineMode::Auto, server.fake.url());
  ASSERT_TRUE(download_model(env.app, {}, "lemonade:Qwen3-4B-GGUF", {}));
  EXPECT_EQ(server.posts(), std::vector<std::string>{"POST pull"});
  // `install` is still 0, so the pull gets the stream of two events; the last one reports 4000 of
  // 4000 bytes under the full id, prefix included.
  EXPECT_EQ(env.scan.events.events().back().second,
            R"({"model_id":"lemonade:Qwen3-4B-GGUF","bytes_downloaded":4000,"total_bytes":4000,"percent":100.0})");
  // The server is running at this point, so the refusal is about the id and not about the
  // connection.
  EXPECT_EQ(download_model(env.app, {}, "local:/x.gguf", {}).error().message, "Unbekanntes Modell: local:/x.gguf");
}

// Asks for the information twice with the same program folder: first with nothing to find, then
// with a program, a server and a GPU in place.
TEST(AiEngineCommands, EngineInfo) {
  Server server;
  REQUIRE_LISTENING(server.fake, "model server");
  test::TempDir bin;
  const auto exe_dir = bin.path();
  {
    test::AiEnv env;
    // The folder is still empty here. The program file is written only after this block, so the
    // order of the two parts matters.
    const LemonadeDiscovery discovery{.memory = env.memory, .exe_folders = {exe_dir}};
    env.set_engine(EngineMode::Embedded, test::kNoServerUrl);
    env.state.llm.write([](LlmState& llm) { llm.lemonade_backend = "vulkan"; });
    // Fields that are not set keep their defaults, and comparing the whole object also catches a
    // value that appears unexpectedly.
    AiEngineInfoDto expected;
    expected.mode = "embedded";
    expected.lemonade_url = test::kNoServerUrl;
    expected.lemonade_backend = "vulkan";
    EXPECT_EQ(get_ai_engine_info(env.app, discovery, {}), expected);  // no server, no program, no GPU
  }
  test::write_file(exe_dir / "lemonade-server", "#!/bin/sh\n");
  test::AiEnv env;
  const LemonadeDiscovery discovery{.memory = env.memory, .exe_folders = {exe_dir}};
  // The name differs on purpose from the one in kSystemInfo: gpu_vendor comes from this hardware
  // entry, while the amd_gpu checked below is the server's "Radeon RX 7800".
  env.hardware.gpu = GpuInfoDto{"AMD Radeon RX 7800 XT", 16384, GpuVendor::Amd};
  env.set_engine(EngineMode::Auto, server.fake.url());
  const AiEngineInfoDto info = get_ai_engine_info(env.app, discovery, {});
  EXPECT_EQ(info.mode, "auto");
  EXPECT_EQ(info.gpu_vendor, "amd");
  EXPECT_FALSE(info.cuda_build);
  const LemonadeStatusDto& s = info.lemonade;
  EXPECT_TRUE(s.installed);
  EXPECT_TRUE(s.reachable);
  EXPECT_EQ(s.url, server.fake.url());
  EXPECT_EQ(s.version, "9.1.2");
  EXPECT_EQ(s.amd_gpu, "Radeon RX 7800");
  EXPECT_EQ(s.nvidia_gpu, std::nullopt);
  EXPECT_TRUE(s.amd_npu);
  EXPECT_EQ(s.auto_backend, std::nullopt);  // rocm is only installable
  // The server lists vulkan, rocm, cpu; the result is expected in the order cpu, rocm, vulkan,
  // each with its display name.
  EXPECT_EQ(s.backends,
            (std::vector<LemonadeBackendDto>{
                {"cpu", "CPU", "installed"}, {"rocm", "ROCm", "installable"}, {"vulkan", "Vulkan", "installed"}}));
}

}  // namespace
}  // namespace bjw
