#pragma once
// Finding a local model server that answers, and starting the installed one
// when none does: a short list of local addresses asked for their health, the
// last working address remembered for the process, at most one start per 45 s.
//
//   LemonadeDiscovery discovery = LemonadeDiscovery::real(platform::lemonade_server_folders());
//   std::optional<LemonadeClient> client = ensure_lemonade_running(configured_url, stop, discovery);
//
// Blocking (health requests, connects, the waits after a start); the waits
// and the start spacing run on `stop`'s clock. Thread-safe: the two
// process-wide records each have their own lock, held only to read or replace.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/server/lemonade_api.h"
#include "runtime/clock.h"
#include "runtime/process.h"
#include "runtime/stop.h"

namespace bjw {

using namespace std::chrono_literals;

// The executable of the installed server, started with the one argument "--silent".
inline constexpr std::string_view kLemonadeServerExe = "lemonade-server";
inline constexpr std::string_view kLemonadeLogTarget = "llm::lemonade";

struct LemonadeDiscoveryLimits {
  std::chrono::milliseconds first_health = 2s;
  std::chrono::milliseconds second_health = 10s;
  std::chrono::milliseconds connect = 500ms;  // per resolved address of a port probe
  Clock::duration start_spacing = 45s;
  int start_waits = 15;
  Clock::duration start_wait = 2s;
};

// The last working address and the last start attempt.
class LemonadeMemory {
 public:
  std::optional<std::string> last_url() const;
  void remember_url(std::string url);
  // Records `now` as the start attempt unless one lies less than `spacing`
  // (whole seconds) before it; true when recorded.
  bool claim_start(Clock::time_point now, Clock::duration spacing);

 private:
  mutable std::mutex url_mu_;
  std::optional<std::string> url_;  // guarded by url_mu_
  std::mutex start_mu_;
  std::optional<Clock::time_point> last_start_;  // guarded by start_mu_
};
LemonadeMemory& process_lemonade_memory();
std::optional<std::string> last_lemonade_url();
void remember_lemonade_url(std::string url);

// What discovery and the start use. A default one remembers in a memory of
// its own and starts nothing (`start` fails); real() is the program's: the
// process's memory, a detached start and the folders an installed server
// sits in (the platform layer names them), which it cannot be made without.
struct LemonadeDiscovery {
  using Start = std::function<std::expected<void, ProcessFailure>(const ProcessCommand&)>;

  std::shared_ptr<LemonadeMemory> memory = std::make_shared<LemonadeMemory>();
  LemonadeDiscoveryLimits limits;
  // Where the installed server may be, in order (the platform layer names them).
  std::vector<std::filesystem::path> exe_folders;
  Start start = [](const ProcessCommand&) -> std::expected<void, ProcessFailure> {
    return std::unexpected(ProcessFailure{});
  };

  static LemonadeDiscovery real(std::vector<std::filesystem::path> install_folders);
};

// "LEMONADE_PORT": a decimal 0..65535 with at most one leading "+".
std::optional<std::uint16_t> parse_lemonade_port(std::string_view text);
// The candidates before filtering: the trimmed configured address alone, or
// the last working address, the environment's one, then ports 13305 and 8000.
std::vector<std::string> lemonade_candidates(const std::optional<std::string>& configured,
                                             const std::optional<std::string>& last_url);
// Later candidates with the same normalised form dropped; texts kept.
std::vector<std::string> dedupe_lemonade_candidates(std::vector<std::string> candidates);
// Non-local candidates dropped, each with a warning.
std::vector<std::string> keep_local_lemonade_candidates(std::vector<std::string> candidates);

// A client for the first candidate that answers its health: 2 s each, then
// 10 s for those whose port is open. Never fails; remembers what it finds.
std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>& configured, const StopToken& stop,
                                                const LemonadeDiscovery& discovery);

// Discovery, then (only without a configured address, with the executable
// found, no start in the last 45 s and neither default port held) one start
// and up to 15 discoveries 2 s apart.
std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured,
                                                      const StopToken& stop,
                                                      const LemonadeDiscovery& discovery);

// Whether a TCP connection to the address's host and port opens (each
// resolved address tried for `connect`); a non-local host counts as closed.
bool probe_lemonade_port(std::string_view address, std::chrono::milliseconds connect = 500ms);

// The first folder holding kLemonadeServerExe as a regular file (a folder of
// that name does not count).
std::optional<std::filesystem::path> lemonade_exe_in_dir(const std::vector<std::filesystem::path>& folders);
std::optional<std::filesystem::path> find_lemonade_server_exe(const LemonadeDiscovery& discovery);

}  // namespace bjw
