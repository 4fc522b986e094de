#pragma once
// How many threads one in-process generation uses: derived from the physical
// processor cores that the process may run on, leaving two to the rest of the
// machine from 7 cores on, at least 2 and at most 32.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace bjw {

// Distinct (package id, core id) pairs among `cpus`, read from
// `<cpu_root>/cpu<N>/topology/{physical_package_id,core_id}`; none when `cpus`
// is empty or a listed processor has no readable topology.
std::optional<std::size_t> count_physical_cores(const std::filesystem::path& cpu_root,
                                                const std::vector<unsigned>& cpus);

// The processors in this process's affinity mask; none when it cannot be read.
std::optional<std::vector<unsigned>> affinity_cpus();

// n = physical cores, else logical processors / 2, else 4 threads outright;
// then n below 7 stays n, else n - 2; raised to 2, capped at 32.
int generation_threads(std::optional<std::size_t> physical_cores, std::optional<std::size_t> logical_cpus);

// generation_threads for this machine (sysfs and the affinity mask), worked
// out once per process. Thread-safe.
int machine_generation_threads();

}  // namespace bjw
