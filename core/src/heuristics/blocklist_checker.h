#pragma once
// DNS block lists: one checker per configured source answers whether a domain
// or an IPv4 address is listed. All look-ups share one state per process (an
// answer cache, a limit on look-ups in flight, a per-look-up wait and a pause
// after repeated time-outs); tests make their own state with a fake resolver
// and a fake clock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/blocklist_source.h"
#include "records/findings.h"
#include "records/threat_category.h"
#include "runtime/clock.h"
#include "text/texts.h"

namespace bjw {

using Ipv4 = std::array<std::uint8_t, 4>;

struct LookupAnswer {
  enum class Kind : std::uint8_t { HostNotFound, Address, NoIpv4Address, Unavailable };
  Kind kind = Kind::Unavailable;
  Ipv4 address{};  // a.b.c.d; meaningful for Address only
  bool operator==(const LookupAnswer&) const = default;
};

struct SourceVerdict {
  enum class Kind : std::uint8_t { NotListed, Listed, Unreachable };
  Kind kind = Kind::Unreachable;
  std::string reason;                                     // Listed only
  ThreatCategory category = ThreatCategory::Blocklisted;  // Listed only
  std::optional<TextRef> reason_text = std::nullopt;      // what `reason` means (report_texts.h)
  bool operator==(const SourceVerdict&) const = default;
};

// Resolves one checked host name (written without the root dot) to an answer;
// a resolver failure is an answer, never an exception. Called on look-up threads of its own, several at once,
// and may block for as long as the resolver takes.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual LookupAnswer resolve(const std::string& host) = 0;
};

// The operating system's resolver (getaddrinfo: any family, stream hints, no
// AI_ADDRCONFIG). A name that does not exist (EAI_NONAME) is HostNotFound, every
// other failure Unavailable; the first IPv4 address in the resolver's order wins.
std::shared_ptr<HostResolver> make_system_resolver();

// The look-up state. Every member is safe to call from any thread; one lock
// guards cache, time-out count and suspension and is never held while resolving
// or waiting. Resolver threads are detached (run_detached) and keep the state alive until they
// end, so dropping the last caller's pointer never waits for the resolver.
class DnsblLookup : public std::enable_shared_from_this<DnsblLookup> {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{3000};

  // `clock` gives the time of cache freshness and of the suspension; the wait
  // for an answer always runs on the real clock.
  static std::shared_ptr<DnsblLookup> create(std::shared_ptr<HostResolver> resolver, std::shared_ptr<Clock> clock,
                                             std::chrono::milliseconds answer_wait = kAnswerWait);
  // The state of the process (system resolver, real clock), made on first use.
  static std::shared_ptr<DnsblLookup> process();

  // The answer for `host` (checked host name, no trailing dot): from the cache
  // while fresh, else from a resolver thread within the answer wait. Unavailable
  // while suspended, when 8 look-ups are in flight, or on any other failure.
  LookupAnswer lookup(const std::string& host);

  std::uint64_t in_flight() const { return in_flight_.load(); }

 private:
  struct CacheEntry {
    LookupAnswer answer;
    Clock::time_point stored;
  };

  DnsblLookup(std::shared_ptr<HostResolver> resolver, std::shared_ptr<Clock> clock,
              std::chrono::milliseconds answer_wait);
  void resolve_blocklist_name(std::promise<LookupAnswer> channel, const std::string& host);

  const std::shared_ptr<HostResolver> resolver_;
  const std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds answer_wait_;

  std::mutex mutex_;
  std::unordered_map<std::string, CacheEntry> cache_;                     // guarded by mutex_
  std::uint64_t timeouts_in_a_row_ = 0;                                    // guarded by mutex_
  std::optional<Clock::time_point> suspended_until_;  // guarded by mutex_
  std::atomic<std::uint64_t> in_flight_{0};
};

// `DnsblLookup::process()->lookup(host)`.
LookupAnswer dnsbl_lookup(const std::string& host);

// Turns an answer into the verdict, the reason in the language `lang`: only a
// 127.x.y.z answer outside 127.255.255.0/24 is Listed.
SourceVerdict interpret_lookup_answer(const LookupAnswer& answer, Lang lang);

// One configured source. `check` blocks while a look-up runs (about 3 s at most
// per uncached name); both members may be called from several threads at once.
class BlocklistChecker {
 public:
  virtual ~BlocklistChecker() = default;
  virtual std::string name() const = 0;
  // `query`: the sender domain for a domain list, the dotted IPv4 text for an
  // IP list. A query that does not form a valid host name with the zone is
  // Unreachable without a look-up.
  virtual SourceVerdict check(std::string_view query, Lang lang) const = 0;
};

using BlocklistCheckers = std::vector<std::unique_ptr<BlocklistChecker>>;

// The checker for `source`'s kind, sharing `lookup` (the process state when
// omitted). Copies what it needs; `id` and `enabled` are not consulted.
std::unique_ptr<BlocklistChecker> make_blocklist_checker(const BlocklistSourceDto& source);
std::unique_ptr<BlocklistChecker> make_blocklist_checker(const BlocklistSourceDto& source,
                                                         std::shared_ptr<DnsblLookup> lookup);

// Strict dotted quad: four decimal numbers 0..255 joined by dots, no leading
// zeros, nothing else.
std::optional<Ipv4> parse_dotted_quad(std::string_view text);
std::string format_dotted_quad(const Ipv4& ip);

// Letters, digits and hyphens in dot-separated labels of 1 to 63 characters,
// none starting or ending with a hyphen, 253 characters in all, no trailing dot.
bool is_valid_host_name(std::string_view name);

}  // namespace bjw
