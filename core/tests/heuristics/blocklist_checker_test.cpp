#include "heuristics/blocklist_checker.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bjw {
namespace {

using namespace std::chrono_literals;
using Kind = LookupAnswer::Kind;
using SourceKind = SourceVerdict::Kind;

// Answers by the name's first label: "stall…" blocks until released, "throw…"
// ends the thread without an answer, "unavailable…" and "missing…" give those
// answers, "v6…" an IPv6-only name; every other name is listed as 127.0.0.2.
class FakeResolver final : public HostResolver {
 public:
  LookupAnswer resolve(const std::string& host) override {
    std::unique_lock lock(mutex_);
    calls_.push_back(host);
    changed_.notify_all();
    if (host.starts_with("stall")) changed_.wait(lock, [&] { return released_; });
    if (host.starts_with("throw")) throw std::runtime_error("resolver failed");
    if (host.starts_with("unavailable")) return {Kind::Unavailable, {}};
    if (host.starts_with("missing")) return {Kind::HostNotFound, {}};
    if (host.starts_with("v6")) return {Kind::NoIpv4Address, {}};
    return {Kind::Address, {127, 0, 0, 2}};
  }

  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  void wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool released_ = false;
};

// A clock that a test sets by hand, backwards too (a FakeClock only moves on).
// The look-up state reads only its time.
class HandClock final : public Clock {
 public:
  time_point now() const override { return time_point(std::chrono::milliseconds(now_ms_.load())); }
  std::chrono::system_clock::time_point wall_now() const override { return {}; }
  TimerId call_at(time_point, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
  void advance(std::chrono::milliseconds d) { now_ms_ += d.count(); }

 private:
  std::atomic<std::int64_t> now_ms_{1'000'000};
};

// A look-up state of its own with a fake resolver and a clock moved by hand.
struct Engine {
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  std::shared_ptr<DnsblLookup> lookup;

  explicit Engine(std::chrono::milliseconds wait = DnsblLookup::kAnswerWait)
      : lookup(DnsblLookup::create(resolver, clock, wait)) {}
  ~Engine() {
    resolver->release();
    for (int i = 0; i < 2000 && lookup->in_flight() != 0; ++i) std::this_thread::sleep_for(5ms);
  }

  void advance(std::chrono::milliseconds d) { clock->advance(d); }
  std::size_t calls() { return resolver->calls().size(); }
};

const LookupAnswer kListedCode{Kind::Address, {127, 0, 0, 2}};

TEST(DnsblLookup, CachedAnswerIsUsedWhileYoungerThan600Seconds) {
  struct Row {
    std::chrono::milliseconds age;
    bool resolved_again;
  };
  for (const Row& row : {Row{0ms, false}, Row{599s, false}, Row{599'999ms, false}, Row{600s, true},
                         Row{-5s, false} /* clock before the stored time counts as 0 */}) {
    SCOPED_TRACE(row.age.count());
    Engine e;
    EXPECT_EQ(e.lookup->lookup("a.dnsbl.test"), kListedCode);
    e.advance(row.age);
    EXPECT_EQ(e.lookup->lookup("a.dnsbl.test"), kListedCode);
    EXPECT_EQ(e.calls(), row.resolved_again ? 2u : 1u);
  }
}

TEST(DnsblLookup, NotFoundAndIpv6OnlyAreCachedUnavailableIsNot) {
  Engine e;
  for (const char* name : {"missing.dnsbl.test", "v6.dnsbl.test", "unavailable.dnsbl.test"}) {
    e.lookup->lookup(name);
    e.lookup->lookup(name);
  }
  EXPECT_EQ(e.resolver->calls(), (std::vector<std::string>{"missing.dnsbl.test", "v6.dnsbl.test",
                                                            "unavailable.dnsbl.test", "unavailable.dnsbl.test"}));
}

// Each step is one look-up of a new name: T ends without an answer (a time-out),
// U is answered Unavailable, A is answered. Afterwards a look-up of a new name
// shows whether the look-ups are suspended.
TEST(DnsblLookup, ThreeTimeOutsInARowSuspend) {
  struct Row {
    std::string steps;
    bool suspended;
  };
  for (const Row& row : {Row{"TT", false}, Row{"TTT", true}, Row{"ATTT", true}, Row{"TTAT", false},
                         Row{"TTUT", false}, Row{"TATATA", false}}) {
    SCOPED_TRACE(row.steps);
    Engine e;
    int n = 0;
    for (const char step : row.steps) {
      const std::string name = std::string(step == 'T' ? "throw" : step == 'U' ? "unavailable" : "ok") +
                               std::to_string(n++) + ".dnsbl.test";
      const LookupAnswer answer = e.lookup->lookup(name);
      EXPECT_EQ(answer.kind, step == 'A' ? Kind::Address : Kind::Unavailable);
    }
    const std::size_t before = e.calls();
    EXPECT_EQ(e.lookup->lookup("probe.dnsbl.test").kind, row.suspended ? Kind::Unavailable : Kind::Address);
    EXPECT_EQ(e.calls(), before + (row.suspended ? 0 : 1));
  }
}

// A resolver that throws counts as a time-out, with its reason in the log.
TEST(DnsblLookup, FailingResolverIsLoggedWithItsReason) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
  sink->set_pattern("%l|%v");
  spdlog::drop("heuristics");
  spdlog::register_logger(std::make_shared<spdlog::logger>("heuristics", sink));
  {
    Engine e;
    EXPECT_EQ(e.lookup->lookup("throw.dnsbl.test").kind, Kind::Unavailable);
  }
  spdlog::drop("heuristics");
  std::vector<std::string> lines = sink->last_formatted();
  for (std::string& line : lines) line.erase(line.find_last_not_of("\r\n") + 1);
  EXPECT_EQ(lines, std::vector<std::string>{"warning|Blacklist-Abfrage throw.dnsbl.test fehlgeschlagen: resolver failed"});
}

TEST(DnsblLookup, SuspensionAnswersAtOnceFor120SecondsCachedNamesIncluded) {
  Engine e;
  ASSERT_EQ(e.lookup->lookup("cached.dnsbl.test"), kListedCode);
  for (const char* name : {"throw1.dnsbl.test", "throw2.dnsbl.test", "throw3.dnsbl.test"})
    e.lookup->lookup(name);
  const std::size_t before = e.calls();

  e.advance(119'999ms);
  EXPECT_EQ(e.lookup->lookup("cached.dnsbl.test").kind, Kind::Unavailable);
  EXPECT_EQ(e.lookup->lookup("new.dnsbl.test").kind, Kind::Unavailable);
  EXPECT_EQ(e.calls(), before);

  e.advance(1ms);
  EXPECT_EQ(e.lookup->lookup("cached.dnsbl.test"), kListedCode);  // from the cache again
  EXPECT_EQ(e.lookup->lookup("new.dnsbl.test"), kListedCode);
  EXPECT_EQ(e.calls(), before + 1);
  // The count started again from 0: two more time-outs do not suspend.
  e.lookup->lookup("throw4.dnsbl.test");
  e.lookup->lookup("throw5.dnsbl.test");
  EXPECT_EQ(e.lookup->lookup("later.dnsbl.test"), kListedCode);
}

TEST(DnsblLookup, AnswerWaitEndsButTheThreadKeepsItsPlaceUntilItReturns) {
  Engine e(30ms);
  EXPECT_EQ(e.lookup->lookup("stall1.dnsbl.test").kind, Kind::Unavailable);
  EXPECT_EQ(e.lookup->lookup("stall2.dnsbl.test").kind, Kind::Unavailable);
  EXPECT_EQ(e.lookup->in_flight(), 2u);
  // A third time-out of the other kind completes the run of three.
  e.lookup->lookup("throw.dnsbl.test");
  EXPECT_EQ(e.lookup->lookup("probe.dnsbl.test").kind, Kind::Unavailable);
  // The three threads may reach the resolver only after their 30 ms are over.
  e.resolver->wait_for_calls(3);
  EXPECT_EQ(e.calls(), 3u);

  e.resolver->release();
  for (int i = 0; i < 2000 && e.lookup->in_flight() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(e.lookup->in_flight(), 0u);
  // A late answer is dropped, not cached: the name is asked again.
  e.advance(120s);
  e.lookup->lookup("stall1.dnsbl.test");
  e.resolver->wait_for_calls(4);
  EXPECT_EQ(e.resolver->calls().back(), "stall1.dnsbl.test");
  EXPECT_EQ(e.calls(), 4u);
}

TEST(DnsblLookup, NinthParallelLookupIsRefusedWithoutALookup) {
  Engine e;
  std::vector<std::jthread> callers;
  std::vector<LookupAnswer> answers(8);
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] { answers[i] = e.lookup->lookup("stall" + std::to_string(i) + ".dnsbl.test"); });
  e.resolver->wait_for_calls(8);
  ASSERT_EQ(e.lookup->in_flight(), 8u);

  EXPECT_EQ(e.lookup->lookup("ninth.dnsbl.test").kind, Kind::Unavailable);
  EXPECT_EQ(e.calls(), 8u);
  EXPECT_EQ(e.lookup->in_flight(), 8u);

  e.resolver->release();
  callers.clear();
  for (const LookupAnswer& a : answers) EXPECT_EQ(a, kListedCode);
  EXPECT_EQ(e.lookup->lookup("ninth.dnsbl.test"), kListedCode);  // the refusal was not cached
  EXPECT_EQ(e.calls(), 9u);
}

TEST(DnsblLookup, CacheIsEmptiedWhenANewAnswerFindsMoreThan4096) {
  Engine e;
  const auto name = [](int i) { return "n" + std::to_string(i) + ".dnsbl.test"; };
  for (int i = 1; i <= 4097; ++i) e.lookup->lookup(name(i));
  e.lookup->lookup(name(1));
  ASSERT_EQ(e.calls(), 4097u);  // 4,097 entries, all still cached

  e.lookup->lookup(name(4098));  // empties the cache, then stores itself
  e.lookup->lookup(name(4098));
  EXPECT_EQ(e.calls(), 4098u);
  e.lookup->lookup(name(1));
  e.lookup->lookup(name(4097));
  EXPECT_EQ(e.calls(), 4100u);
}

TEST(InterpretLookupAnswer, OnlyLoopbackCodesOutside127_255_255AreListed) {
  struct Row {
    LookupAnswer answer;
    Lang lang;
    SourceKind verdict;
    std::string reason;
  };
  const Row rows[] = {
      {{Kind::Address, {127, 0, 0, 2}}, kGerman, SourceKind::Listed, "Rückgabecode 127.0.0.2"},
      {{Kind::Address, {127, 0, 1, 4}}, kEnglish, SourceKind::Listed, "Return code 127.0.1.4"},
      {{Kind::Address, {127, 0, 0, 10}}, kFrench, SourceKind::Listed, "Code de retour 127.0.0.10"},
      {{Kind::Address, {127, 255, 0, 1}}, kSpanish, SourceKind::Listed, "Código de retorno 127.255.0.1"},
      {{Kind::Address, {127, 0, 255, 255}}, kItalian, SourceKind::Listed, "Codice di ritorno 127.0.255.255"},
      {{Kind::Address, {127, 1, 2, 3}}, 9, SourceKind::Listed, "Rückgabecode 127.1.2.3"},
      {{Kind::Address, {127, 255, 255, 254}}, kGerman, SourceKind::Unreachable, ""},
      {{Kind::Address, {127, 255, 255, 0}}, kGerman, SourceKind::Unreachable, ""},
      {{Kind::Address, {10, 0, 0, 1}}, kGerman, SourceKind::Unreachable, ""},
      {{Kind::Address, {128, 0, 0, 2}}, kGerman, SourceKind::Unreachable, ""},
      {{Kind::HostNotFound, {}}, kGerman, SourceKind::NotListed, ""},
      {{Kind::NoIpv4Address, {}}, kGerman, SourceKind::NotListed, ""},
      {{Kind::Unavailable, {127, 0, 0, 2}}, kGerman, SourceKind::Unreachable, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(format_dotted_quad(row.answer.address));
    const SourceVerdict v = interpret_lookup_answer(row.answer, row.lang);
    EXPECT_EQ(v.kind, row.verdict);
    EXPECT_EQ(v.reason, row.reason);
    EXPECT_EQ(v.category, ThreatCategory::Blocklisted);
  }
}

BlocklistSourceDto source(BlocklistSourceKind::Tag tag, std::string zone) {
  return {"id1", "Test list", {tag, std::move(zone)}, true};
}

TEST(BlocklistChecker, QueryNameIsItemThenZoneAndBadItemsAreNotLookedUp) {
  using Tag = BlocklistSourceKind::Tag;
  struct Row {
    Tag tag;
    std::string zone;
    std::string query;
    std::string looked_up;  // empty: Unreachable without a look-up
  };
  const std::string label63(63, 'a');
  const Row rows[] = {
      {Tag::IpRbl, "z.test", "192.0.2.10", "10.2.0.192.z.test"},
      {Tag::IpRbl, "z.test", "0.0.0.255", "255.0.0.0.z.test"},
      {Tag::IpRbl, "z.test", "192.0.2", ""},
      {Tag::IpRbl, "z.test", "192.0.02.10", ""},
      {Tag::IpRbl, "z.test", "192.0.2.256", ""},
      {Tag::IpRbl, "z.test", " 192.0.2.10", ""},
      {Tag::IpRbl, "z.test", "192.0.2.10.", ""},
      {Tag::IpRbl, "z.test", std::string("1.2.3.4\0", 8), ""},
      {Tag::IpRbl, "z.test", "::1", ""},
      {Tag::Dnsbl, "dbl.test", "Mail.Example.COM", "Mail.Example.COM.dbl.test"},
      {Tag::Dnsbl, "dbl.test.", "example.com", "example.com.dbl.test"},
      {Tag::Dnsbl, "dbl.test", "xn--mnchen-3ya.de", "xn--mnchen-3ya.de.dbl.test"},
      {Tag::Dnsbl, "dbl.test", label63 + ".com", label63 + ".com.dbl.test"},
      {Tag::Dnsbl, "dbl.test", label63 + "a.com", ""},
      {Tag::Dnsbl, "dbl.test", "", ""},
      {Tag::Dnsbl, "dbl.test", "example..com", ""},
      {Tag::Dnsbl, "dbl.test", "example.com.", ""},
      {Tag::Dnsbl, "dbl.test", ".example.com", ""},
      {Tag::Dnsbl, "dbl.test", "-example.com", ""},
      {Tag::Dnsbl, "dbl.test", "example-.com", ""},
      {Tag::Dnsbl, "dbl.test", "exa mple.com", ""},
      {Tag::Dnsbl, "dbl.test", "example.com\r\nx", ""},
      {Tag::Dnsbl, "dbl.test", "ex_ample.com", ""},
      {Tag::Dnsbl, "dbl.test", "münchen.de", ""},
      {Tag::Dnsbl, "dbl.test", "example.com>", ""},
      {Tag::Dnsbl, "dbl.test", std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') +
                                   "." + std::string(60, 'd') + ".com", ""},  // 256 with the zone
      {Tag::Dnsbl, "bad zone", "example.com", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query + " in " + row.zone);
    Engine e;
    const auto checker = make_blocklist_checker(source(row.tag, row.zone), e.lookup);
    EXPECT_EQ(checker->name(), "Test list");
    const SourceVerdict v = checker->check(row.query, kGerman);
    if (row.looked_up.empty()) {
      EXPECT_EQ(v.kind, SourceKind::Unreachable);
      EXPECT_TRUE(e.resolver->calls().empty());
    } else {
      EXPECT_EQ(v.kind, SourceKind::Listed);
      EXPECT_EQ(v.reason, "Rückgabecode 127.0.0.2");
      EXPECT_EQ(v.category, ThreatCategory::Blocklisted);
      EXPECT_EQ(e.resolver->calls(), std::vector<std::string>{row.looked_up});
    }
  }
}

TEST(BlocklistChecker, AbuseChEntryIsNeverAsked) {
  Engine e;
  const auto checker = make_blocklist_checker(
      {"abuse", "ignored", {BlocklistSourceKind::Tag::AbuseCh, "zone.test"}, true}, e.lookup);
  EXPECT_EQ(checker->name(), "abuse.ch");
  for (const char* query : {"example.com", "192.0.2.1", ""})
    EXPECT_EQ(checker->check(query, kEnglish).kind, SourceKind::Unreachable);
  EXPECT_TRUE(e.resolver->calls().empty());
}

}  // namespace
}  // namespace bjw
