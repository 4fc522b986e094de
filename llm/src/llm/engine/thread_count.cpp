/*
 * Works out a thread count from the processors in the affinity mask. The mask's processors are
 * looked up in the topology files to count distinct cores, and generation_threads turns that
 * count, or the plain processor count as a fallback, into the result. The machine-wide value is
 * computed at first use and kept, so later affinity changes have no effect on it.
 */
#include "llm/engine/thread_count.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace bjw {
namespace {

std::optional<long> read_topology_id(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::size_t> count_physical_cores(const std::filesystem::path& cpu_root,
                                                const std::vector<unsigned>& cpus) {
  // Hardware threads of one core share both ids and collapse into one entry; core ids alone may
  // repeat across packages.
  std::set<std::pair<long, long>> cores;
  for (unsigned cpu : cpus) {
    const auto topology = cpu_root / ("cpu" + std::to_string(cpu)) / "topology";
    auto package = read_topology_id(topology / "physical_package_id");
    auto core = read_topology_id(topology / "core_id");
    if (!package || !core) return std::nullopt;
    cores.emplace(*package, *core);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::optional<std::vector<unsigned>> affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  std::vector<unsigned> cpus;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

int generation_threads(std::optional<std::size_t> physical_cores, std::optional<std::size_t> logical_cpus) {
  std::size_t n = 0;
  if (physical_cores) {
    n = *physical_cores;
  } else if (logical_cpus) {
    n = *logical_cpus / 2;
  } else {
    return 4;
  }
  // 6 cores give 6 threads, 7 give 5, 40 give 38 and then 32; a single logical processor gives 0,
  // raised to 2.
  const std::size_t t = n < 7 ? n : n - 2;
  return static_cast<int>(std::clamp<std::size_t>(t, 2, 32));
}

int machine_generation_threads() {
  static const int threads = [] {
    auto cpus = affinity_cpus();
    std::optional<std::size_t> physical;
    std::optional<std::size_t> logical;
    if (cpus) {
      physical = count_physical_cores("/sys/devices/system/cpu", *cpus);
      logical = cpus->size();
    }
    return generation_threads(physical, logical);
  }();
  return threads;
}

}  // namespace bjw
