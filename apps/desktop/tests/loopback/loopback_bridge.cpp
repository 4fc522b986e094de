// The loopback bridge: a test program, never part of the program or an
// install. It runs the real back end with the real command dispatch and
// serves the real page asset table on 127.0.0.1, so a browser test can drive
// the whole stack without the native window.
//
// How a test starts it:
//   1. Spawn the program (ctest passes its path in BJW_LOOPBACK_BRIDGE) with
//      stdin and stdout as pipes, in a process group of its own.
//   2. Read one line from stdout, a JSON object:
//        {"url":"http://127.0.0.1:<port>/index.html","token":"<hex>","config_dir":"<folder>"}
//      or {"skip":"<reason>"} when no keyring could be started (exit code 77).
//      `config_dir` holds config.toml and the data files of this run.
//   3. Open `url` in the browser. The page gets the bridge global injected into
//      index.html; it calls POST /__bridge/invoke and listens on
//      GET /__bridge/events (server-sent events), both with the token.
//   4. Close stdin (or send SIGTERM): the program stops serving, ends the
//      keyring and the bus it started and removes its temporary folder.
// Everything lives in a fresh temporary HOME (XDG_CONFIG_HOME, XDG_DATA_HOME
// and XDG_RUNTIME_DIR beneath it) with a private D-Bus and gnome-keyring for
// the data key. The shell's side is a recording fake; openUrl and the file
// dialogs are recorded in the page (window.__loopback, with the names of the
// answered calls) and answer null.
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_app.h"
#include "commands/command_env.h"
#include "commands/dispatch.h"
#include "context/page_assets.h"
#include "keyring_session.h"
#include "llm/models/hardware.h"
#include "platform/app_folders_linux.h"
#include "platform/credential_store.h"
#include "platform/paths.h"
#include "scan/polling.h"
#include "storage/list_files.h"
#include "storage/startup.h"

namespace bjw {
namespace {

using nlohmann::json;

constexpr int kSkipExit = 77;

// Events for the page: every emitted event is kept in order; each listening
// connection sends what came after it connected.
class PageEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) noexcept override {
    try {
      std::lock_guard lock(mu_);
      log_.push_back("data: {\"event\":" + json(std::string(name)).dump() + ",\"payload\":" + payload_json + "}\n\n");
      cv_.notify_all();
    } catch (...) {  // dropped, as a failed send is
    }
  }
  std::size_t end() {
    std::lock_guard lock(mu_);
    return log_.size();
  }
  // The events from `next` on, waiting up to half a second for one.
  std::string take(std::size_t& next) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds{500}, [&] { return stopping_ || next < log_.size(); });
    std::string out;
    for (; next < log_.size(); ++next) out += log_[next];
    return out;
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> log_;  // guarded by mu_
  bool stopping_ = false;        // guarded by mu_
};

// The bridge global the native window would inject, speaking HTTP instead.
std::string bridge_script(const std::string& token) {
  return R"(<script>
(() => {
  const token = ")" + token + R"(";
  const listeners = new Map();
  let source = null;
  let connected = null;  // settles once the stream is open: every later event reaches the page
  window.__loopback = { opened: [], dialogs: [], answered: [] };
  window.__BJW_BRIDGE__ = {
    async invoke(cmd, args = {}) {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const res = await fetch("/__bridge/invoke", {
        method: "POST",
        headers: { "content-type": "application/json", "x-bridge-token": token },
        body: JSON.stringify({ cmd, args: bytes ? null : args, bytes }),
      });
      const answer = await res.json().catch(() => ({ ok: false, error: "HTTP " + res.status }));
      window.__loopback.answered.push(cmd);
      if (!answer.ok) throw answer.error;
      return answer.value;
    },
    async listen(name, fn) {
      if (!source) {
        source = new EventSource("/__bridge/events?token=" + token);
        source.onmessage = (m) => {
          const { event, payload } = JSON.parse(m.data);
          for (const f of listeners.get(event) ?? []) f(payload);
        };
        connected = new Promise((settle) => {
          source.addEventListener("open", settle, { once: true });
          source.addEventListener("error", settle, { once: true });  // no stream: the page starts without events
        });
      }
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      await connected;
      return () => listeners.set(name, listeners.get(name).filter((f) => f !== fn));
    },
    async openUrl(url) { window.__loopback.opened.push(url); },
    async saveDialog(options) { window.__loopback.dialogs.push({ kind: "save", options }); return null; },
    async openDialog(options) { window.__loopback.dialogs.push({ kind: "open", options }); return null; },
  };
})();
</script>
)";
}

std::string random_token() {
  std::string token;
  for (int i = 0; i < 2; ++i)
    for (char c : Uuid::new_v4().to_string())
      if (c != '-') token += c;
  return token;
}

// One command call, answered when its body ends.
std::string invoke(CommandEnv& env, const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
    return json{{"ok", false}, {"error", "Aufruf ohne Befehlsnamen"}}.dump();
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  Call call;
  call.name = body["cmd"].get<std::string>();
  call.args = body.contains("args") ? body["args"] : json::object();
  call.bytes_payload = body.value("bytes", false);
  call.window = "main";
  call.answer = CallAnswer([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  if (!dispatch_command(env, call)) call.answer.reject(Error(command_not_found_text(call.name)));
  auto [ok, text] = future.get();
  if (ok) return "{\"ok\":true,\"value\":" + text + "}";
  return "{\"ok\":false,\"error\":" + text + "}";  // the error's JSON form, thrown as the bridge throws it
}

volatile std::sig_atomic_t g_end_requested = 0;
void request_end(int) { g_end_requested = 1; }

// Waits until stdin is closed or SIGTERM/SIGINT arrives.
void wait_for_end() {
  ::signal(SIGTERM, request_end);
  ::signal(SIGINT, request_end);
  while (g_end_requested == 0) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 200) > 0) {
      char buf[256];
      if (::read(0, buf, sizeof buf) <= 0) return;
    }
  }
}

int run() {
  test::TempDir home;
  const std::string h = home.path().string();
  ::chmod(h.c_str(), 0700);
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", h.c_str(), 1);

  test::OwnedProcess bus, keyring;  // declared first: they end after the server
  GDBusConnection* connection = nullptr;
  std::string why = test::start_bus(bus, h);
  if (why.empty()) why = test::start_keyring(keyring, connection, "bjw-loopback");
  if (!why.empty()) {
    std::cout << json{{"skip", why}}.dump() << std::endl;
    return kSkipExit;
  }

  auto credentials = platform::make_system_credential_store();
  const std::unique_ptr<StorageContext> owned_storage = StorageContext::real(*credentials);
  StorageContext& storage = *owned_storage;
  AppStateInit settings = load_config_and_accounts(storage);
  auto findings = load_findings_list(storage);
  auto learned_spam = load_learned_spam_list(storage);
  auto learned_clean = load_learned_clean_list(storage);
  AppState state = build_app_state(std::move(settings), std::move(findings), std::move(learned_spam),
                                   std::move(learned_clean));
  PageEvents events;
  RecordingTraySink tray;
  // A shared handle, as in the program: the account commands restart polling with it.
  auto app = std::make_shared<AppHandle>(state, storage, events, tray, real_clock(), real_mail_access());
  FakeAppShell shell;
  platform::XdgAppFolders folders;
  BlockingPool pool(2, 16);
  // The backup commands as the program has them; no update scheduler runs here.
  auto backup = std::make_shared<BackupApp>(app, shell, pool, nullptr, platform::documents_dir_path);
  // The program's hardware probe and the updater of the build settings, as the page sees them.
  CommandEnv env{*app,
                 shell,
                 folders,
                 pool,
                 LemonadeDiscovery{},
                 [] { return build_hardware_info(); },
                 DownloadServices{},
                 ReleaseListing{},
                 make_update_service(platform::updater_config_from_build({})),
                 backup};

  const std::string token = random_token();
  httplib::Server server;
  server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("x-bridge-token") != token) {
      res.status = 403;
      return;
    }
    res.set_content(invoke(env, req), "application/json");
  });
  server.Get("/__bridge/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != token) {
      res.status = 403;
      return;
    }
    auto next = std::make_shared<std::size_t>(events.end());
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [&events, next](std::size_t, httplib::DataSink& sink) {
      if (events.stopping()) return false;
      const std::string out = events.take(*next);
      if (out.empty()) return sink.is_writable();
      return sink.write(out.data(), out.size());
    });
  });
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    auto asset = context::find_page_asset(req.path);
    if (!asset) {
      res.status = 404;
      return;
    }
    std::string bytes = std::move(asset->bytes);
    if (req.path == "/index.html") {
      const auto at = bytes.find("<head>");
      bytes.insert(at == std::string::npos ? 0 : at + 6, "\n" + bridge_script(token));
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), std::string(asset->mime));
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "127.0.0.1 ist nicht verfügbar\n";
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });

  auto config_dir = platform::config_dir_path();
  std::cout << json{{"url", "http://127.0.0.1:" + std::to_string(port) + "/index.html"},
                    {"token", token},
                    {"config_dir", config_dir ? config_dir->string() : std::string()}}
                   .dump()
            << std::endl;

  wait_for_end();
  events.stop();
  server.stop();
  serving.join();
  for (auto& ended : stop_polling(*app)) ended.wait();
  keyring.stop();
  bus.stop();
  if (connection != nullptr) g_object_unref(connection);
  return 0;
}

}  // namespace
}  // namespace bjw

int main() {
  ::signal(SIGPIPE, SIG_IGN);  // as the program does at its start
  return bjw::run();
}
