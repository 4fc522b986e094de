#pragma once
// What loading a stage-2 engine needs of the world outside the application
// state: the per-user folders (models folder, LM Studio's folders), the
// hardware probe, the local model server (find, start, system information,
// model list, load), the in-process load, and what a stage-2 check runs on.
// One object per process, held by the application handle (`AppHandle::engines`);
// tests put `FakeEngineServices` (engine_services_fake.h) in its place.
// Implementations are thread-safe; every call may block (network, files, the
// model load) and ends early when `stop` fires (the result is then an error).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/models/app_folders.h"
#include "llm/engine/chat_template_kind.h"
#include "llm/engine/embedded_engine.h"
#include "llm/server/lemonade_api.h"
#include "llm/server/lemonade_discovery.h"
#include "llm/server/lemonade_models.h"
#include "records/ai_records.h"
#include "records/error.h"
#include "runtime/blocking_pool.h"
#include "runtime/stop.h"
#include "llm/stage2.h"

namespace bjw {

class EngineServices {
 public:
  virtual ~EngineServices() = default;

  virtual const AppFolders& folders() const = 0;
  // The machine's memory and main GPU; a failed probe gives no GPU and 0 MB.
  virtual HardwareInfoDto detect_hardware() = 0;
  // A running local server (never starts one).
  virtual std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>& configured_url,
                                                          const StopToken& stop) = 0;
  // A running local server, starting the installed one when none answers.
  virtual std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured_url,
                                                                const StopToken& stop) = 0;
  virtual Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient& client,
                                                                const StopToken& stop) = 0;
  virtual Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient& client,
                                                                        bool npu_available, const StopToken& stop) = 0;
  virtual Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                           const std::optional<std::string>& backend, const StopToken& stop) = 0;
  // The GGUF file loaded with 0 GPU layers on the blocking pool. A pool job
  // that ends without a result fails with model_load_aborted and the
  // job's failure as cause.
  virtual Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path& path,
                                                                   ChatTemplateKind template_kind,
                                                                   const StopToken& stop) = 0;
  // The pool and server interface that stage-2 checks run on.
  virtual Stage2Services stage2_services() = 0;
};

// The services of the running program: the real server client with
// `discovery`, the hardware probe `detect_hardware` (build_hardware_info when
// empty), loads and generations on `pool`. `folders` and `pool` must outlive
// the result.
std::shared_ptr<EngineServices> real_engine_services(const AppFolders& folders, BlockingPool& pool,
                                                     LemonadeDiscovery discovery,
                                                     std::function<HardwareInfoDto()> detect_hardware = {});

// Services under which nothing can be loaded: no folders, no GPU, no server,
// every load fails. What an application handle without services uses.
EngineServices& no_engine_services();

// A server interface whose every call fails with "Lemonade nicht erreichbar".
LemonadeApi& unreachable_lemonade_api();

}  // namespace bjw
