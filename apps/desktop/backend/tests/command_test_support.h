#pragma once
// Helpers of the command tests: a command environment over the scan harness
// (temporary folder, fake clock and mail, recording sinks) with a recording
// shell, and a call that waits for its answer.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_env.h"
#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "platform/app_folders_linux.h"
#include "scan_test_support.h"

namespace bjw::test {

// What the page would see of one call.
struct Reply {
  bool handled = false;
  bool ok = false;
  std::string text;  // the JSON result, or the error's whole German text
  std::string code;  // the error's code as the page gets it ("" when it has none)
  nlohmann::json error;  // the error as the page gets it

  // A reply from what the answer sink got: an error comes as its JSON form.
  static Reply from(bool ok, std::string text) {
    if (ok) return Reply{true, true, std::move(text)};
    Reply r{true, false};
    r.error = nlohmann::json::parse(text, nullptr, false);
    if (r.error.is_object()) {
      r.text = r.error.value("message", "");
      if (r.error["code"].is_string()) r.code = r.error["code"].get<std::string>();
    } else {
      r.text = std::move(text);
    }
    return r;
  }
};

// A call whose answer can be awaited; the answer may come from any thread.
struct PendingCall {
  Call call;
  std::shared_ptr<std::promise<Reply>> promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = promise->get_future();

  PendingCall(std::string name, nlohmann::json args, bool bytes = false) {
    call.name = std::move(name);
    call.args = std::move(args);
    call.bytes_payload = bytes;
    call.window = "main";
    call.answer = CallAnswer([p = promise](bool ok, std::string text) { p->set_value(Reply::from(ok, std::move(text))); });
  }
  // The answer, or a reply saying none came within a minute.
  Reply wait() {
    if (future.wait_for(std::chrono::seconds{60}) != std::future_status::ready) return Reply{true, false, "(keine Antwort)"};
    return future.get();
  }
};

struct CommandHarness {
  ScanHarness scan{{}};
  FakeAppShell shell;
  platform::XdgAppFolders folders;
  BlockingPool pool{1, 4};
  // Fakes throughout: a discovery that remembers for itself and starts
  // nothing, no hardware, downloads that find no model, a release listing
  // without an address, no update server (the updater of a build without
  // update settings).
  CommandEnv env{*scan.app,
                 shell,
                 folders,
                 pool,
                 LemonadeDiscovery{},
                 [] { return HardwareInfoDto{}; },
                 DownloadServices{},
                 ReleaseListing{},
                 make_update_service(platform::UpdaterConfig{}),
                 nullptr};

  // Dispatches and waits for the answer (real handlers, or `bodies` in their place).
  Reply call(std::string name, nlohmann::json args = nlohmann::json::object(),
             dispatch_testing::Bodies bodies = nullptr, bool bytes = false) {
    PendingCall pending(std::move(name), std::move(args), bytes);
    const bool handled = bodies ? dispatch_testing::dispatch_command_with(env, pending.call, std::move(bodies))
                                : dispatch_command(env, pending.call);
    if (!handled) return Reply{false, false, ""};
    return pending.wait();
  }
};

}  // namespace bjw::test
