#include "commands/live_stats.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "text/unicode.h"

namespace bjw {
namespace {

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<NvidiaSmiFigures> run_nvidia_smi(SystemInfo& info, const LiveStatsProbes& probes) {
  if (info.nvidia_smi_missing) return std::nullopt;
  ProcessCommand smi{.program = "nvidia-smi",
                     .args = {"--query-gpu=utilization.gpu,memory.used,memory.total", "--format=csv,noheader,nounits"}};
  smi.timeout = probes.nvidia_smi_timeout;
  smi.max_output = 1 << 16;
  auto run = probes.run_process(smi);
  if (!run) {
    if (run.error().kind == ProcessError::not_found) info.nvidia_smi_missing = true;
    return std::nullopt;
  }
  if (run->exit_code != 0) return std::nullopt;
  return parse_nvidia_smi_usage(make_valid_utf8(run->out));
}

}  // namespace

std::optional<NvidiaSmiFigures> parse_nvidia_smi_usage(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view parts[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t comma = line.find(',');
    if (i < 2 && comma == std::string_view::npos) return std::nullopt;
    parts[i] = trim(line.substr(0, comma));
    line = comma == std::string_view::npos ? std::string_view{} : line.substr(comma + 1);
  }
  auto load = parse_number<float>(parts[0]);
  auto used = parse_number<std::uint64_t>(parts[1]);
  auto total = parse_number<std::uint64_t>(parts[2]);
  if (!load || !std::isfinite(*load) || !used || !total) return std::nullopt;
  return NvidiaSmiFigures{*load, *used, *total};
}

LiveStatsDto sample_live_stats(SystemInfo& info, const LiveStatsProbes& probes) {
  info.refresh_cpu();
  info.refresh_memory();
  LiveStatsDto out;
  out.cpu_percent = info.cpu_percent();
  const std::uint64_t total = info.total_memory_bytes();
  out.ram_total_mb = total >> 20;
  out.ram_used_mb = (total - info.available_memory_bytes()) >> 20;
  const GpuUsageSnapshot counters = probes.gpu_snapshot();
  if (std::optional<NvidiaSmiFigures> smi = run_nvidia_smi(info, probes)) {
    out.gpu_percent = smi->gpu_percent;
    out.vram_used_mb = smi->vram_used_mb;
    out.vram_total_mb = smi->vram_total_mb;
  } else {
    out.gpu_percent = counters.gpu_percent;
    out.vram_used_mb = counters.vram_used_mb;
  }
  out.npu_percent = counters.npu_percent;
  return out;
}

LiveStatsDto get_live_stats(AppState& state, const LiveStatsProbes& probes) {
  return state.system_info.write([&](std::shared_ptr<SystemInfo>& info) {
    if (!info) info = std::make_shared<SystemInfo>();
    return sample_live_stats(*info, probes);
  });
}

}  // namespace bjw
