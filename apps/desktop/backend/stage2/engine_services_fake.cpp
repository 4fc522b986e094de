/*
 * Answers engine-service calls from the public fields a test has set, and logs the hardware,
 * server and load calls in the order they arrive. Such a call first adds its entry under the
 * mutex, then returns a field or runs a hook. Asking for the folders or the stage-2 services
 * leaves no entry.
 */
#include "stage2/engine_services_fake.h"

namespace bjw {

// Reads the owner's fields at each call, so a folder set after construction still counts.
class FakeEngineServices::Folders final : public AppFolders {
 public:
  explicit Folders(const FakeEngineServices& owner) : owner_(owner) {}
  Result<std::filesystem::path> app_data_dir() const override {
    if (owner_.data_dir) return *owner_.data_dir;
    return fail(ErrorCode::no_data_dir);
  }
  Result<std::filesystem::path> profile_dir() const override {
    if (owner_.profile_dir) return *owner_.profile_dir;
    return fail(ErrorCode::no_profile_dir);
  }

 private:
  const FakeEngineServices& owner_;
};

FakeEngineServices::FakeEngineServices() : folders_(std::make_unique<Folders>(*this)) {}
// Defined here because deleting folders_ needs the complete Folders type, which the header only
// declares.
FakeEngineServices::~FakeEngineServices() = default;

void FakeEngineServices::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeEngineServices::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

const AppFolders& FakeEngineServices::folders() const { return *folders_; }

HardwareInfoDto FakeEngineServices::detect_hardware() {
  record("hardware");
  return hardware;
}

std::optional<LemonadeClient> FakeEngineServices::discover_lemonade(const std::optional<std::string>&,
                                                                    const StopToken&) {
  record("discover");
  return running_server;
}

std::optional<LemonadeClient> FakeEngineServices::ensure_lemonade_running(const std::optional<std::string>&,
                                                                          const StopToken&) {
  record("ensure_running");
  // A started server is not stored in running_server: with only startable_server set, this call
  // returns it while a later discovery still finds none.
  return running_server ? running_server : startable_server;
}

Result<LemonadeSystemInfo> FakeEngineServices::fetch_lemonade_system_info(const LemonadeClient&, const StopToken&) {
  record("system_info");
  return system_info;
}

Result<std::vector<LemonadeModelEntry>> FakeEngineServices::fetch_lemonade_models(const LemonadeClient&, bool npu,
                                                                                  const StopToken&) {
  record(std::string("models npu=") + (npu ? "1" : "0"));
  return models;
}

Result<void> FakeEngineServices::load_lemonade_model(const LemonadeClient&, const std::string& model,
                                                     const std::optional<std::string>& backend, const StopToken&) {
  // Logged before the hook runs and with the mutex released again, so a test can read calls()
  // while the hook holds the load open. Model "m" without a back end gives "load_server m -".
  record("load_server " + model + " " + backend.value_or("-"));
  return on_server_load ? on_server_load(model, backend) : Result<void>{};
}

Result<std::shared_ptr<LoadedModel>> FakeEngineServices::load_embedded_model(const std::filesystem::path& path,
                                                                             ChatTemplateKind, const StopToken&) {
  record("load_embedded " + path.string());
  if (on_embedded_load) return on_embedded_load(path);
  // A success that holds a null model, not an error.
  return std::shared_ptr<LoadedModel>{};
}

Stage2Services FakeEngineServices::stage2_services() {
  return {pool_, stage2_api ? *stage2_api : unreachable_lemonade_api()};
}

}  // namespace bjw
