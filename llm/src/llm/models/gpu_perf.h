#pragma once
// Live load figures of the main GPU and of an NPU for the window's header.
// Linux has no per-engine counters: the sampler reads, per DRM card, the
// figures its driver offers in sysfs (amdgpu: device/gpu_busy_percent and
// device/mem_info_vram_used) and, per accelerator device (/sys/class/accel),
// a busy time (intel_vpu: device/npu_busy_time_us) turned into a load since
// the previous sample. Drivers without such files contribute nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bjw {

struct GpuUsageSnapshot {
  std::optional<std::uint64_t> vram_used_mb;  // graphics memory in use on the main GPU, MiB
  std::optional<float> gpu_percent;           // load of the main GPU, 0..100
  std::optional<float> npu_percent;           // load of the one NPU, 0..100
  bool operator==(const GpuUsageSnapshot&) const = default;
};

// One reading of the drivers' figures.
struct GpuSample {
  struct Card {
    std::string name;  // "card0"
    std::optional<double> busy_percent;
    std::optional<std::uint64_t> vram_used_bytes;
  };
  std::vector<Card> cards;           // DRM cards with at least one figure
  std::vector<double> npu_percents;  // accelerator devices with a busy figure
};

// The snapshot of a sample: the NPU figure only when exactly one NPU reports;
// the main GPU is the reporting card (one with a load) with the most memory
// in use (the first of equals); loads clamped to 0..100, bytes / 2^20 rounded
// down. Pure.
GpuUsageSnapshot condense_gpu_sample(const GpuSample& sample);

// Reads one sysfs tree; snapshots are serialised by its lock, and each NPU
// load covers the time since the previous snapshot (0 on the first).
class GpuSampler {
 public:
  explicit GpuSampler(std::filesystem::path sys_root = "/sys");
  // Never fails: what cannot be read is absent; nothing is logged.
  GpuUsageSnapshot snapshot(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  struct BusyMark {
    std::uint64_t busy_us = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<GpuSample> read_sample(std::chrono::steady_clock::time_point now);

  const std::filesystem::path sys_root_;
  std::mutex mu_;
  std::map<std::string, BusyMark> npu_marks_;  // guarded by mu_
};

// A snapshot of this machine from the process-wide sampler. Blocking (it
// reads sysfs); any thread may call it.
GpuUsageSnapshot gpu_usage_snapshot();

}  // namespace bjw
