#pragma once
// The world of the AI command tests: an application handle over the scan
// harness (temporary settings folder, recording sinks) whose engine services
// are the real ones on fake platform folders (models folder, LM Studio's
// folder), fixed hardware behind a real probe and a discovery of its own that
// never starts a server.
#include <filesystem>
#include <string>

#include "commands/hardware_probe.h"
#include "peer_required.h"
#include "scan_test_support.h"
#include "stage2/engine_services.h"
#include "test_folders.h"

// Skips the test (fails it when peers are required) when its fake server, the
// `what` ("model server", "file server"), could not listen.
#define REQUIRE_LISTENING(server, what) \
  if (!(server).running()) BJW_PEER_UNAVAILABLE("the fake " what " could not listen on 127.0.0.1")

namespace bjw::test {

struct AiEnv {
  ScanHarness scan{{}};
  AppState& state = *scan.state;
  AppHandle& app = *scan.app;
  FixedAppFolders folders;
  BlockingPool pool{2, 16};
  MainGpuCell cell;
  HardwareInfoDto hardware{16384, std::nullopt};
  HardwareProbe probe{pool, {[this] { return hardware.total_ram_mb; }, [this] { return hardware.gpu; }}, cell};
  std::shared_ptr<LemonadeMemory> memory = std::make_shared<LemonadeMemory>();

  AiEnv() {
    folders.data = scan.tmp.path() / "data";
    folders.profile = scan.tmp.path() / "home";
    std::filesystem::create_directories(*folders.profile);
    app.engines = real_engine_services(folders, pool, LemonadeDiscovery{.memory = memory},
                                       [this] { return probe.detect_hardware(); });
  }
  std::filesystem::path models() const { return *folders.data / "models"; }
  std::filesystem::path lmstudio() const { return *folders.profile / ".lmstudio" / "models"; }
  void set_engine(EngineMode mode, std::optional<std::string> url) {
    state.llm.write([&](LlmState& llm) {
      llm.engine_mode = mode;
      llm.lemonade_url = std::move(url);
    });
  }
};

// An address where nothing listens.
inline constexpr const char* kNoServerUrl = "http://127.0.0.1:1";

}  // namespace bjw::test
