/*
 * Gathers a few addresses, narrows them to distinct local ones and asks each for its health; the
 * first to answer becomes the client, and its address is remembered so that a later search without
 * a configured address tries it first. ensure_lemonade_running builds on that search: when it
 * finds nothing and no guard objects, it launches the executable once and repeats the search
 * between waits. The shared state sits behind discovery.memory, so two discoveries share the
 * address and the start spacing only if they hold the same memory. Failures end as an empty
 * optional, without a reason for the caller.
 */
#include "llm/server/lemonade_discovery.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "runtime/program_env.h"
#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_ops.h"
#include "runtime/module_log.h"
#include "text/unicode.h"

namespace bjw {

// The copy is made under the lock, so the caller's string stays valid when another thread replaces
// the address.
std::optional<std::string> LemonadeMemory::last_url() const {
  std::lock_guard lock(url_mu_);
  return url_;
}

void LemonadeMemory::remember_url(std::string url) {
  std::lock_guard lock(url_mu_);
  url_ = std::move(url);
}

// Test and record happen under one lock, so of two threads arriving together only one is told to
// start. A refused call leaves last_start_ alone: the spacing counts from the last granted
// attempt.
bool LemonadeMemory::claim_start(Clock::time_point now, Clock::duration spacing) {
  std::lock_guard lock(start_mu_);
  // Both durations are cut to whole seconds first: with a spacing of 45 s, 44.9 s counts as 44 and
  // is refused, 45.0 s is granted.
  if (last_start_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *last_start_) <
          std::chrono::duration_cast<std::chrono::seconds>(spacing)) {
    return false;
  }
  last_start_ = now;
  return true;
}

LemonadeMemory& process_lemonade_memory() {
  static LemonadeMemory memory;
  return memory;
}

// The aliasing constructor pairs an empty owner with the object's address, so the pointer is not
// null, yet dropping its last copy deletes nothing. The limits are not named here and keep their
// defaults.
LemonadeDiscovery LemonadeDiscovery::real(std::vector<std::filesystem::path> install_folders) {
  // The process's memory lives as long as the process: the pointer owns nothing.
  return {.memory = std::shared_ptr<LemonadeMemory>(std::shared_ptr<LemonadeMemory>(), &process_lemonade_memory()),
          .exe_folders = std::move(install_folders),
          .start = start_detached};
}

std::optional<std::string> last_lemonade_url() { return process_lemonade_memory().last_url(); }
void remember_lemonade_url(std::string url) { process_lemonade_memory().remember_url(std::move(url)); }

std::optional<std::uint16_t> parse_lemonade_port(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed by hand; the next line refuses a second
  // sign ("++80", "+-1") and a lone "+", which is empty by then.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "8000x" stops at the x and is refused. "65536" parses
  // but fails the range test, which has to come before the narrowing cast.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string> lemonade_candidates(const std::optional<std::string>& configured,
                                             const std::optional<std::string>& last_url) {
  // An address that is blank after trimming counts as not configured and falls through to the list
  // below; ensure_lemonade_running applies the same test.
  if (configured) {
    const std::string_view trimmed = trim(*configured);
    if (!trimmed.empty()) return {std::string(trimmed)};
  }
  std::vector<std::string> out;
  if (last_url) out.push_back(*last_url);
  if (const auto port_text = program_variable("LEMONADE_PORT")) {
    // Without a usable port the environment adds no candidate, even if LEMONADE_HOST is set.
    if (const auto port = parse_lemonade_port(*port_text)) {
      const auto host = program_variable("LEMONADE_HOST");
      const bool host_usable = host && is_valid_utf8(*host);
      out.push_back("http://" + (host_usable ? *host : std::string("127.0.0.1")) + ":" + std::to_string(*port));
    }
  }
  out.emplace_back("http://127.0.0.1:13305");
  out.emplace_back("http://127.0.0.1:8000");
  return out;
}

std::vector<std::string> dedupe_lemonade_candidates(std::vector<std::string> candidates) {
  std::vector<std::string> kept;
  std::vector<std::string> forms;
  // The first of several equal forms wins, so the order of preference survives: a remembered
  // address that normalises like a default one is asked once, at its earlier place.
  for (std::string& c : candidates) {
    std::string form = normalize_lemonade_base_url(c);
    if (std::ranges::find(forms, form) != forms.end()) continue;
    forms.push_back(std::move(form));
    kept.push_back(std::move(c));
  }
  return kept;
}

std::vector<std::string> keep_local_lemonade_candidates(std::vector<std::string> candidates) {
  std::vector<std::string> kept;
  for (std::string& c : candidates) {
    // Only a kept address is moved from, so the warning can still print the refused one. A
    // configured address that is not local leaves the list empty, and discovery then ends without
    // a request.
    if (is_local_lemonade_url(c)) {
      kept.push_back(std::move(c));
    } else {
      module_logger(std::string(kLemonadeLogTarget))
          ->warn("Lemonade-Adresse '{}' ist nicht lokal und wird ignoriert", c);
    }
  }
  return kept;
}

namespace {

bool connect_within(const addrinfo& ai, std::chrono::milliseconds limit) {
  // Non-blocking, so that the poll below bounds the wait instead of the system's own connect
  // timeout; close-on-exec keeps the descriptor out of a program started meanwhile.
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return false;
  bool open = connect(fd, ai.ai_addr, ai.ai_addrlen) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // poll also reports 1 for a refused connection, so SO_ERROR has to tell success from failure.
    // A timeout (0) or an interrupted wait (-1) leaves `open` false.
    if (poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  close(fd);
  return open;
}

}  // namespace

bool probe_lemonade_port(std::string_view address, std::chrono::milliseconds connect) {
  const auto target = lemonade_host_port(address);
  // The host is tested before getaddrinfo, so no name lookup is made for a non-local one.
  if (!target || !is_local_lemonade_host(target->host)) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &found) != 0) return false;
  bool open = false;
  // Stops at the first address that connects. `connect` limits each attempt, not the sum, and does
  // not cover the name lookup above.
  for (const addrinfo* ai = found; ai != nullptr && !open; ai = ai->ai_next) open = connect_within(*ai, connect);
  freeaddrinfo(found);
  return open;
}

std::optional<LemonadeClient> discover_lemonade(const std::optional<std::string>& configured, const StopToken& stop,
                                                const LemonadeDiscovery& discovery) {
  const auto candidates = keep_local_lemonade_candidates(
      dedupe_lemonade_candidates(lemonade_candidates(configured, discovery.memory->last_url())));
  // A failed health check counts as no answer whatever its reason, including a reply that is not
  // JSON from some other program on the port. The address is remembered before the client is moved
  // out.
  const auto answers = [&](const std::string& candidate, std::chrono::milliseconds timeout) {
    LemonadeClient client = lemonade_client_new(candidate);
    if (!lemonade_health(client, timeout, stop)) return std::optional<LemonadeClient>();
    discovery.memory->remember_url(client.base_url);
    return std::optional(std::move(client));
  };
  // Pointers into `candidates`, which is const and outlives them.
  std::vector<const std::string*> open;
  for (const std::string& c : candidates) {
    if (stop.stop_requested()) return std::nullopt;
    // The short limit keeps one slow candidate from holding up the rest. One that stays silent but
    // accepts connections may just be busy, so it gets the longer limit in the second pass.
    if (auto client = answers(c, discovery.limits.first_health)) return client;
    if (probe_lemonade_port(normalize_lemonade_base_url(c), discovery.limits.connect)) open.push_back(&c);
  }
  for (const std::string* c : open) {
    if (stop.stop_requested()) return std::nullopt;
    if (auto client = answers(*c, discovery.limits.second_health)) return client;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> lemonade_exe_in_dir(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    const auto exe = folder / kLemonadeServerExe;
    // With the error_code overload a missing or unreadable folder gives false instead of throwing,
    // and the search goes on.
    if (std::filesystem::is_regular_file(exe, ec)) return exe;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_lemonade_server_exe(const LemonadeDiscovery& discovery) {
  return lemonade_exe_in_dir(discovery.exe_folders);
}

std::optional<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured,
                                                      const StopToken& stop, const LemonadeDiscovery& discovery) {
  if (auto client = discover_lemonade(configured, stop, discovery)) return client;
  if (configured && !trim(*configured).empty()) return std::nullopt;  // a user's address is never started
  const auto exe = find_lemonade_server_exe(discovery);
  if (!exe) return std::nullopt;
  // Claimed only once an executable is known, so a missing one does not use up the spacing. A held
  // port or a failed start below does use it up.
  if (!discovery.memory->claim_start(stop.clock()->now(), discovery.limits.start_spacing)) return std::nullopt;
  if (probe_lemonade_port("http://127.0.0.1:13305", discovery.limits.connect) ||
      probe_lemonade_port("http://127.0.0.1:8000", discovery.limits.connect)) {
    return std::nullopt;  // something holds a default port: a server coming up, or another program
  }
  const auto log = module_logger(std::string(kLemonadeLogTarget));
  ProcessCommand spec{.program = exe->string(), .args = {"--silent"}, .working_dir = exe->parent_path()};
  if (auto started = discovery.start(spec); !started) {
    log->warn("Lemonade Server konnte nicht gestartet werden: {}", started.error().text());
    return std::nullopt;
  }
  log->info("Lemonade Server war nicht gestartet - wird gestartet: {}", exe->string());
  // Each round waits before it searches: 15 rounds of 2 s make 30 s of waiting, plus the time the
  // searches take.
  for (int i = 0; i < discovery.limits.start_waits; ++i) {
    if (!sleep_for(stop, discovery.limits.start_wait)) return std::nullopt;
    if (auto client = discover_lemonade(configured, stop, discovery)) return client;
  }
  return std::nullopt;
}

}  // namespace bjw
