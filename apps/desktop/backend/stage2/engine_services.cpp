/*
 * Connects engine loading to the server client, the hardware probe and the blocking pool, or
 * refuses it with fixed answers. The real object forwards server calls to the free functions of
 * the same names, handing its stored discovery to the two that look for a server. An embedded load
 * takes another path: it becomes a job on the shared pool, and the calling thread waits for its
 * future. The refusing object answers at once with an empty value or an error, so callers can use
 * either through the same interface without a null check.
 */
#include "stage2/engine_services.h"

#include <exception>

#include "llm/models/hardware.h"
#include "llm/server/lemonade_http_api.h"
#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_ops.h"

namespace bjw {
namespace {

// The pool job's future: its result, or model_load_aborted when the job
// ended without one (it threw, or the pool dropped it).
Result<std::shared_ptr<LoadedModel>> await_load(std::future<Result<std::shared_ptr<LoadedModel>>>& job,
                                                const StopToken& stop) {
  // The stop check stands before the try block so that the exception of a fired stop reaches the
  // caller as it is. Inside the block it could be caught and reported as a failed load.
  if (!wait_ready(job, stop)) stop.throw_if_stopped();
  try {
    // An error the load itself returned passes through unchanged; only an exception out of get()
    // is converted. A job dropped by the pool shows up here too, as the std::future_error of a
    // broken promise.
    return job.get();
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorCode::model_load_aborted).with_cause(e.what()));
  }
}

class RealEngineServices final : public EngineServices {
 public:
  // The discovery settings are needed twice, copied for the server look-ups of this class and then
  // moved into the interface that stage-2 checks use, so both search for the server in the same
  // way.
  RealEngineServices(const AppFolders& folders, BlockingPool& pool, LemonadeDiscovery discovery,
                     std::function<HardwareInfoDto()> detect_hardware)
      : folders_(folders), pool_(pool), discovery_(discovery), api_(std::move(discovery)),
        detect_hardware_(std::move(detect_hardware)) {}

  const AppFolders& folders() const override { return folders_; }
  HardwareInfoDto detect_hardware() override {
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    return detect_hardware_ ? detect_hardware_() : build_hardware_info();
  }
  std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>& url,
                                                  const StopToken& stop) override {
    // The bjw:: prefix is needed in these forwarders: inside the class the plain name finds the
    // member function, which hides the free function of the same name.
    return bjw::discover_lemonade(url, stop, discovery_);
  }
  std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& url,
                                                        const StopToken& stop) override {
    return bjw::ensure_lemonade_running(url, stop, discovery_);
  }
  Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient& client, const StopToken& stop) override {
    return bjw::fetch_lemonade_system_info(client, stop);
  }
  Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient& client, bool npu,
                                                                const StopToken& stop) override {
    return bjw::fetch_lemonade_models(client, npu, stop);
  }
  Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                   const std::optional<std::string>& backend, const StopToken& stop) override {
    return bjw::load_lemonade_model(client, model, backend, stop);
  }
  Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path& path, ChatTemplateKind kind,
                                                           const StopToken& stop) override {
    auto job = load_embedded_model_job(pool_, path, 0, kind);
    // Without a job there is no future to wait for. The refusal gets the same code as a job that
    // ended without a result, so callers handle one error and find the difference in the cause.
    if (!job) return std::unexpected(Error(ErrorCode::model_load_aborted).with_cause(job.error().message));
    return await_load(*job, stop);
  }
  Stage2Services stage2_services() override { return {pool_, api_}; }

 private:
  const AppFolders& folders_;
  BlockingPool& pool_;
  // Must stay declared before api_: members are initialised in declaration order, and the
  // constructor copies its argument here before moving it into api_. With the two swapped, this
  // copy would be taken from a moved-from object.
  const LemonadeDiscovery discovery_;
  LemonadeHttpApi api_;
  const std::function<HardwareInfoDto()> detect_hardware_;
};

class NoFolders final : public AppFolders {
 public:
  Result<std::filesystem::path> app_data_dir() const override { return fail(ErrorCode::no_data_dir); }
  Result<std::filesystem::path> profile_dir() const override { return fail(ErrorCode::no_profile_dir); }
};

// Ignores its arguments and holds no state, so a single instance can serve callers on several
// threads without a lock.
class UnreachableServer final : public LemonadeApi {
 public:
  Result<LemonadeHealth> check_lemonade_health(const LemonadeClient&, const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>&, const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<void> load_lemonade_model(const LemonadeClient&, const std::string&, const std::optional<std::string>&,
                                   const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<std::string> lemonade_chat_completion(const LemonadeClient&, const std::string&, std::string_view,
                                               std::string_view, const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
};

class NoEngineServices final : public EngineServices {
 public:
  const AppFolders& folders() const override { return folders_; }
  HardwareInfoDto detect_hardware() override { return {}; }
  std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>&, const StopToken&) override {
    return std::nullopt;
  }
  std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>&,
                                                        const StopToken&) override {
    // An absent server is reported as an empty optional, not as an error; the calls that need a
    // client fail with lemonade_unreachable instead.
    return std::nullopt;
  }
  Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient&, const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient&, bool,
                                                                const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<void> load_lemonade_model(const LemonadeClient&, const std::string&, const std::optional<std::string>&,
                                   const StopToken&) override {
    return fail(ErrorCode::lemonade_unreachable);
  }
  Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path&, ChatTemplateKind,
                                                           const StopToken&) override {
    return fail(ErrorCode::model_load_aborted);
  }
  Stage2Services stage2_services() override { return {pool_, unreachable_lemonade_api()}; }

 private:
  NoFolders folders_;
  // Loads here fail without touching the pool; it exists because stage2_services must hand one
  // out.
  BlockingPool pool_{1, 1};
};

}  // namespace

std::shared_ptr<EngineServices> real_engine_services(const AppFolders& folders, BlockingPool& pool,
                                                     LemonadeDiscovery discovery,
                                                     std::function<HardwareInfoDto()> detect_hardware) {
  return std::make_shared<RealEngineServices>(folders, pool, std::move(discovery), std::move(detect_hardware));
}

LemonadeApi& unreachable_lemonade_api() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // ends, so the returned reference can be stored.
  static UnreachableServer server;
  return server;
}

EngineServices& no_engine_services() {
  // The pool inside this object is likewise created only when a caller first asks for these
  // services.
  static NoEngineServices services;
  return services;
}

}  // namespace bjw
