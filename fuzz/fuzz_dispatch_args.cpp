// The command dispatch on arbitrary bytes as the argument JSON of every
// command (bytes that are no JSON go in as a bytes payload), with the bodies
// replaced by no-ops: no crash, no hang, and every call is answered once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
  static Env* env = new Env();  // never freed: its pool's threads live until the exit
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Env& env = environment();
  const nlohmann::json parsed = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool bytes = parsed.is_discarded();
  const bjw::dispatch_testing::Bodies noop = [](const bjw::CommandRow&, bjw::Invocation&) -> bjw::CommandAnswer {
    return std::string("null");
  };
  // Every row on this thread, so that nothing an input starts outlives it.
  for (const bjw::CommandRow& row : bjw::command_table()) {
    int answers = 0;
    bjw::Call call;
    call.name = std::string(row.name);
    if (!bytes) call.args = parsed;
    call.bytes_payload = bytes;
    call.window = "main";
    call.answer = bjw::CallAnswer([&answers](bool, std::string) { ++answers; });
    if (!bjw::dispatch_testing::dispatch_here_with(env.env, call, noop)) std::abort();
    if (answers != 1) std::abort();  // every call is answered once
  }
  return 0;
}
