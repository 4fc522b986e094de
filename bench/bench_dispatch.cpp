// Matching a command name: all 66 names of the table, and names that match
// none (wrong length, wrong case, a hyphen, a trailing blank). The counter
// "allocs" is the number of allocations per lookup, counted by a replaced
// operator new; it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "commands/command_table.h"

// The replaced new and delete below pair malloc with free; GCC sees only the
// new-expression at inlined call sites and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void run(benchmark::State& state, const std::vector<std::string>& names, bool expect_found) {
  std::uint64_t lookups = 0;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (const std::string& name : names) {
      const bjw::CommandRow* row = bjw::find_command(name);
      benchmark::DoNotOptimize(row);
      if ((row != nullptr) != expect_found) state.SkipWithError("wrong match");
    }
    lookups += names.size();
  }
  const std::uint64_t allocations = g_allocations.load() - before;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(lookups));
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MatchKnownNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (const bjw::CommandRow& row : bjw::command_table()) names.emplace_back(row.name);
  run(state, names, true);
}
BENCHMARK(BM_MatchKnownNames);

void BM_MatchUnknownNames(benchmark::State& state) {
  const std::vector<std::string> names = {"",
                                          "get",
                                          "Get_status",
                                          "get_status ",
                                          "get-status",
                                          "get_statuz",
                                          "get_findingz",
                                          "set_language_",
                                          std::string(24, 'a'),
                                          std::string(26, 'a'),
                                          std::string(27, 'a'),
                                          std::string(29, 'a'),
                                          "set_blocklist_source_enablex",
                                          "import_settings_from_patH",
                                          std::string(4096, 'x')};
  run(state, names, false);
}
BENCHMARK(BM_MatchUnknownNames);

}  // namespace
