#include "heuristics/blocklist_checker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <exception>
#include <utility>

#include "heuristics/report_texts.h"
#include "runtime/module_log.h"
#include "runtime/task.h"

namespace bjw {
namespace {

constexpr std::chrono::seconds kFreshFor{599};  // whole seconds since stored, at most
constexpr std::uint64_t kMaxInFlight = 8;
constexpr std::uint64_t kTimeoutsToSuspend = 3;
constexpr std::chrono::seconds kSuspension{120};
constexpr std::size_t kCacheLimit = 4096;

// The name that the abuse-tracker entry shows; it is never queried.
constexpr std::string_view kAbuseChName = "abuse.ch";

LookupAnswer unavailable() { return {LookupAnswer::Kind::Unavailable, {}}; }

class SystemResolver final : public HostResolver {
 public:
  LookupAnswer resolve(const std::string& host) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The root dot keeps the resolver's search list from being appended to a
    // name that is not listed.
    const std::string absolute = host + ".";
    const int rc = getaddrinfo(absolute.c_str(), nullptr, &hints, &list);
    if (rc == EAI_NONAME) return {LookupAnswer::Kind::HostNotFound, {}};
    if (rc != 0) return unavailable();
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
      sockaddr_in in{};
      std::memcpy(&in, a->ai_addr, sizeof in);
      LookupAnswer answer{LookupAnswer::Kind::Address, {}};
      std::memcpy(answer.address.data(), &in.sin_addr.s_addr, 4);  // network order is a.b.c.d
      return answer;
    }
    return {LookupAnswer::Kind::NoIpv4Address, {}};
  }
};

// A checker of a domain or IP list: the item goes in front of the zone.
class ZoneChecker final : public BlocklistChecker {
 public:
  ZoneChecker(std::string name, std::string zone, bool ip_list, std::shared_ptr<DnsblLookup> lookup)
      : name_(std::move(name)), zone_(std::move(zone)), ip_list_(ip_list), lookup_(std::move(lookup)) {}

  std::string name() const override { return name_; }

  SourceVerdict check(std::string_view query, Lang lang) const override {
    std::string host;
    if (ip_list_) {
      const std::optional<Ipv4> ip = parse_dotted_quad(query);
      if (!ip) return {};
      host = format_dotted_quad({(*ip)[3], (*ip)[2], (*ip)[1], (*ip)[0]});
    } else {
      host = std::string(query);
    }
    host += '.';
    host += zone_;
    if (host.ends_with('.')) host.pop_back();  // a zone written as an absolute name
    if (!is_valid_host_name(host)) return {};
    return interpret_lookup_answer(lookup_->lookup(host), lang);
  }

 private:
  std::string name_;
  std::string zone_;
  bool ip_list_;
  std::shared_ptr<DnsblLookup> lookup_;
};

class AbuseChChecker final : public BlocklistChecker {
 public:
  std::string name() const override { return std::string(kAbuseChName); }
  SourceVerdict check(std::string_view, Lang) const override { return {}; }
};

}  // namespace

std::shared_ptr<HostResolver> make_system_resolver() { return std::make_shared<SystemResolver>(); }

DnsblLookup::DnsblLookup(std::shared_ptr<HostResolver> resolver, std::shared_ptr<Clock> clock,
                         std::chrono::milliseconds answer_wait)
    : resolver_(std::move(resolver)), clock_(std::move(clock)), answer_wait_(answer_wait) {}

std::shared_ptr<DnsblLookup> DnsblLookup::create(std::shared_ptr<HostResolver> resolver, std::shared_ptr<Clock> clock,
                                                 std::chrono::milliseconds answer_wait) {
  return std::shared_ptr<DnsblLookup>(new DnsblLookup(std::move(resolver), std::move(clock), answer_wait));
}

std::shared_ptr<DnsblLookup> DnsblLookup::process() {
  static const std::shared_ptr<DnsblLookup> state = create(make_system_resolver(), real_clock());
  return state;
}

void DnsblLookup::resolve_blocklist_name(std::promise<LookupAnswer> channel, const std::string& host) {
  std::optional<LookupAnswer> answer;
  // A failed resolver ends without sending: the caller counts it as a time-out.
  try {
    answer = resolver_->resolve(host);
  } catch (const std::exception& e) {
    module_logger("heuristics")->warn("Blacklist-Abfrage {} fehlgeschlagen: {}", host, e.what());
  } catch (...) {
    module_logger("heuristics")->warn("Blacklist-Abfrage {} fehlgeschlagen: unbekannter Fehler", host);
  }
  in_flight_.fetch_sub(1);
  if (answer) channel.set_value(*answer);
}

LookupAnswer DnsblLookup::lookup(const std::string& host) {
  {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = clock_->now();
    if (suspended_until_) {
      if (now < *suspended_until_) return unavailable();
      suspended_until_.reset();
      timeouts_in_a_row_ = 0;
    }
    if (const auto it = cache_.find(host); it != cache_.end()) {
      const auto age = now > it->second.stored ? now - it->second.stored : Clock::duration::zero();
      if (std::chrono::duration_cast<std::chrono::seconds>(age) <= kFreshFor) return it->second.answer;
    }
  }

  // Test and increment are two steps: concurrent callers may pass 8 briefly.
  if (in_flight_.load() >= kMaxInFlight) return unavailable();
  in_flight_.fetch_add(1);

  std::promise<LookupAnswer> channel;
  std::future<LookupAnswer> answer_end = channel.get_future();
  if (!run_detached([self = shared_from_this(), channel = std::move(channel), host]() mutable {
        self->resolve_blocklist_name(std::move(channel), host);
      })) {
    in_flight_.fetch_sub(1);
    return unavailable();
  }

  std::optional<LookupAnswer> answer;
  if (answer_end.wait_for(answer_wait_) == std::future_status::ready) {
    try {
      answer = answer_end.get();
    } catch (const std::future_error&) {
      // The thread ended without an answer.
    }
  }

  const std::lock_guard lock(mutex_);
  const Clock::time_point now = clock_->now();
  if (!answer) {
    if (++timeouts_in_a_row_ >= kTimeoutsToSuspend) suspended_until_ = now + kSuspension;
    return unavailable();
  }
  timeouts_in_a_row_ = 0;
  if (answer->kind != LookupAnswer::Kind::Unavailable) {
    if (cache_.size() > kCacheLimit) cache_.clear();  // bounded without per-entry bookkeeping
    cache_.insert_or_assign(host, CacheEntry{*answer, now});
  }
  return *answer;
}

LookupAnswer dnsbl_lookup(const std::string& host) { return DnsblLookup::process()->lookup(host); }

SourceVerdict interpret_lookup_answer(const LookupAnswer& answer, Lang lang) {
  switch (answer.kind) {
    case LookupAnswer::Kind::HostNotFound:
    case LookupAnswer::Kind::NoIpv4Address:
      return {SourceVerdict::Kind::NotListed, {}, ThreatCategory::Blocklisted};
    case LookupAnswer::Kind::Unavailable:
      return {};
    case LookupAnswer::Kind::Address:
      break;
  }
  const auto [a, b, c, d] = answer.address;
  if (a != 127 || (b == 255 && c == 255)) return {};
  const Said reason(TextId::blocklist_source_return_code, {std::to_string(b), std::to_string(c), std::to_string(d)});
  return {SourceVerdict::Kind::Listed, reason.in(lang), ThreatCategory::Blocklisted, reason.ref()};
}

std::unique_ptr<BlocklistChecker> make_blocklist_checker(const BlocklistSourceDto& source) {
  return make_blocklist_checker(source, DnsblLookup::process());
}

std::unique_ptr<BlocklistChecker> make_blocklist_checker(const BlocklistSourceDto& source,
                                                         std::shared_ptr<DnsblLookup> lookup) {
  using Tag = BlocklistSourceKind::Tag;
  switch (source.kind.tag) {
    case Tag::Dnsbl:
    case Tag::IpRbl:
      return std::make_unique<ZoneChecker>(source.name, source.kind.zone, source.kind.tag == Tag::IpRbl,
                                           std::move(lookup));
    case Tag::AbuseCh:
      break;
  }
  return std::make_unique<AbuseChChecker>();
}

std::optional<Ipv4> parse_dotted_quad(std::string_view text) {
  // inet_pton takes exactly the strict form (four parts, no leading zeros);
  // it needs a terminated text, and anything longer than 15 bytes is no quad.
  if (text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in_addr addr{};
  if (inet_pton(AF_INET, terminated.c_str(), &addr) != 1) return std::nullopt;
  Ipv4 ip{};
  std::memcpy(ip.data(), &addr.s_addr, 4);
  return ip;
}

std::string format_dotted_quad(const Ipv4& ip) {
  return std::to_string(ip[0]) + '.' + std::to_string(ip[1]) + '.' + std::to_string(ip[2]) + '.' +
         std::to_string(ip[3]);
}

bool is_valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (const char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && (c != '-' || label == 0)) return false;
      if (++label > 63) return false;
    }
    previous = c;
  }
  return label != 0 && previous != '-';
}

}  // namespace bjw
