#pragma once
// The world of the AI command tests: fake platform folders in a temporary
// folder (models folder, LM Studio's folder), fixed hardware behind a real
// probe, a fresh application state and a discovery of its own that never
// starts a server.
#include <filesystem>
#include <string>

#include "commands/ai_services.h"
#include "commands/hardware_probe.h"
#include "storage/state.h"
#include "test_folders.h"

namespace bjw::test {

struct AiEnv {
  TempDir dir;
  FixedAppFolders folders;
  BlockingPool pool{2, 16};
  MainGpuCell cell;
  HardwareInfoDto hardware{16384, std::nullopt};
  HardwareProbe probe{pool, {[this] { return hardware.total_ram_mb; }, [this] { return hardware.gpu; }}, cell};
  AppState state{AppStateInit{}};
  LemonadeMemory memory;
  AiServices services{folders, LemonadeDiscovery{.memory = &memory}, [this] { return probe.detect_hardware(); }};

  AiEnv() {
    folders.data = dir.path() / "data";
    folders.profile = dir.path() / "home";
    std::filesystem::create_directories(*folders.profile);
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
