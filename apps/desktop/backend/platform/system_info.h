#pragma once
// The processor and memory sampler behind the live statistics. Linux: the
// processor load is the share of busy time between two refreshes of the
// "cpu" line of /proc/stat (busy = every field but idle and iowait; the first
// refresh measures since boot); the memory figures are MemTotal and
// MemAvailable of /proc/meminfo. One per process, kept in the application
// state behind its mutex; not thread-safe on its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace bjw {

class SystemInfo {
 public:
  explicit SystemInfo(std::filesystem::path proc_root = "/proc") : proc_root_(std::move(proc_root)) {}

  // Unreadable files leave the previous figures in place.
  void refresh_cpu();
  void refresh_memory();

  float cpu_percent() const { return cpu_percent_; }
  std::uint64_t total_memory_bytes() const { return total_bytes_; }
  std::uint64_t available_memory_bytes() const { return available_bytes_; }

  // Set once nvidia-smi was found missing; never cleared.
  bool nvidia_smi_missing = false;

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  std::filesystem::path proc_root_;
  std::optional<CpuTimes> last_;
  float cpu_percent_ = 0.0f;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t available_bytes_ = 0;
};

// The busy and total ticks of the "cpu" line of a /proc/stat text.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_proc_stat_cpu(std::string_view stat);
// A "Name:   1234 kB" line of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view name);

}  // namespace bjw
