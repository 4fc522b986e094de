// The command dispatch on arbitrary bytes as the argument JSON of every
// command (bytes that are no JSON go in as a bytes payload), with the bodies
// replaced by no-ops: no crash, no hang, and every call is answered once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_env.h"
#include "commands/command_table.h"
#include "platform/app_folders_linux.h"
#include "platform/credential_store_fake.h"

namespace {

// One environment for the whole run; no body touches it.
struct Env {
  bjw::platform::FakeCredentialStore credentials;
  bjw::StorageContext storage{credentials, [] { return bjw::Result<std::filesystem::path>(bjw::fail("kein Ordner")); },
                             bjw::real_clock()};
  bjw::AppState state{bjw::AppStateInit{}};
  bjw::RecordingEventSink events;
  bjw::RecordingTraySink tray;
  bjw::AppHandle app{state, storage, events, tray, bjw::real_clock(), bjw::real_mail_access()};
  bjw::FakeAppShell shell;
  bjw::platform::XdgAppFolders folders;
  bjw::BlockingPool pool{1, 1};
  bjw::CommandEnv env{app,
                      shell,
                      folders,
                      pool,
                      bjw::LemonadeDiscovery{},
                      [] { return bjw::HardwareInfoDto{}; },
                      bjw::DownloadServices{},
                      bjw::ReleaseListing{},
                      bjw::make_update_service(bjw::platform::UpdaterConfig{}),
                      nullptr};
};

Env& environment() {
  static Env* env = new Env();  // never freed: task threads may still be ending
  return *env;
}

struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> count;  // per call; guarded by mu
  std::size_t done = 0;    // calls answered at least once; guarded by mu
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Env& env = environment();
  const nlohmann::json parsed = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool bytes = parsed.is_discarded();
  const auto table = bjw::command_table();
  auto answers = std::make_shared<Answers>();
  answers->count.assign(table.size(), 0);
  const bjw::dispatch_testing::Bodies noop = [](const bjw::CommandRow&, bjw::Invocation&) -> bjw::CommandAnswer {
    return std::string("null");
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    bjw::Call call;
    call.name = std::string(table[i].name);
    if (!bytes) call.args = parsed;
    call.bytes_payload = bytes;
    call.window = "main";
    call.answer = bjw::CallAnswer([answers, i](bool, std::string) {
      std::lock_guard lock(answers->mu);
      if (answers->count[i]++ == 0) ++answers->done;
      answers->cv.notify_all();
    });
    if (!bjw::dispatch_testing::dispatch_command_with(env.env, call, noop)) std::abort();
  }
  std::unique_lock lock(answers->mu);
  if (!answers->cv.wait_for(lock, std::chrono::seconds{60}, [&] { return answers->done == table.size(); }))
    std::abort();  // a call was never answered
  for (int n : answers->count)
    if (n != 1) std::abort();
  return 0;
}
