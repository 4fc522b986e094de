#pragma once
// The live figures of the page's header: processor, memory, GPU and NPU.
// Never fails; what cannot be measured is absent.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "llm/models/gpu_perf.h"
#include "platform/system_info.h"
#include "records/command_results.h"
#include "runtime/process.h"
#include "storage/state.h"

namespace bjw {

// What the measurement asks of the machine besides /proc; tests put fakes here.
struct LiveStatsProbes {
  std::function<GpuUsageSnapshot()> gpu_snapshot = [] { return gpu_usage_snapshot(); };
  std::function<std::expected<ProcessOutput, ProcessFailure>(const ProcessCommand&)> run_process =
      [](const ProcessCommand& c) { return bjw::run_process(c); };
  // nvidia-smi is killed after this and the counter figures are used.
  std::chrono::milliseconds nvidia_smi_timeout{std::chrono::seconds{5}};
};

struct NvidiaSmiFigures {
  float gpu_percent = 0.0f;
  std::uint64_t vram_used_mb = 0;
  std::uint64_t vram_total_mb = 0;
  bool operator==(const NvidiaSmiFigures&) const = default;
};

// The first line of "utilization.gpu, memory.used, memory.total" output
// (csv, no header, no units): a decimal number and two whole numbers, each
// trimmed; later parts ignored. None for anything else.
std::optional<NvidiaSmiFigures> parse_nvidia_smi_usage(std::string_view output);

// One measurement on `info`: processor and memory refreshed, the GPU counter
// snapshot taken, and nvidia-smi run (unless it was found missing before) for
// the GPU load and memory; its failure falls back to the counters.
LiveStatsDto sample_live_stats(SystemInfo& info, const LiveStatsProbes& probes = {});

// `sample_live_stats` on the state's one system-information object (made on
// the first call), under its mutex for the whole measurement.
LiveStatsDto get_live_stats(AppState& state, const LiveStatsProbes& probes = {});

}  // namespace bjw
