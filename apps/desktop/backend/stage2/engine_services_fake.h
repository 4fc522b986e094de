#pragma once
// Engine services for tests: fixed folders, a set hardware answer, a scripted
// local server and scripted loads, with every call logged in order. Set the
// public fields before the calls start; the hooks run on the caller's thread
// and may block (to hold a load open while the test changes the state).
// Thread-safe otherwise.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stage2/engine_services.h"

namespace bjw {

class FakeEngineServices final : public EngineServices {
 public:
  FakeEngineServices();
  ~FakeEngineServices() override;

  std::optional<std::filesystem::path> data_dir;     // absent: the data folder cannot be named
  std::optional<std::filesystem::path> profile_dir;  // absent: no home folder (no LM Studio)
  HardwareInfoDto hardware;
  std::optional<LemonadeClient> running_server;    // what discovery finds
  std::optional<LemonadeClient> startable_server;  // what a start brings up when none runs
  Result<LemonadeSystemInfo> system_info = LemonadeSystemInfo{};
  Result<std::vector<LemonadeModelEntry>> models = std::vector<LemonadeModelEntry>{};
  // Default: success (the embedded one with no model behind the engine).
  std::function<Result<void>(const std::string& model, const std::optional<std::string>& backend)> on_server_load;
  std::function<Result<std::shared_ptr<LoadedModel>>(const std::filesystem::path& path)> on_embedded_load;
  // What stage-2 checks talk to; none: a server that never answers.
  LemonadeApi* stage2_api = nullptr;

  // "hardware", "discover", "ensure_running", "system_info", "models npu=0",
  // "load_server <model> <backend or ->", "load_embedded <path>", in call order.
  std::vector<std::string> calls() const;

  const AppFolders& folders() const override;
  HardwareInfoDto detect_hardware() override;
  std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>& url,
                                                  const StopToken& stop) override;
  std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& url,
                                                        const StopToken& stop) override;
  Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient& client, const StopToken& stop) override;
  Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient& client, bool npu,
                                                                const StopToken& stop) override;
  Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                   const std::optional<std::string>& backend, const StopToken& stop) override;
  Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path& path, ChatTemplateKind kind,
                                                           const StopToken& stop) override;
  Stage2Services stage2_services() override;

 private:
  class Folders;
  void record(std::string call);

  std::unique_ptr<Folders> folders_;
  BlockingPool pool_{2, 16};
  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace bjw
