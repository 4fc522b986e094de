#include "platform/system_info.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_proc_stat_cpu(std::string_view stat) {
  const std::string_view line = stat.substr(0, stat.find('\n'));
  const std::vector<std::string_view> words = split_white_space(line);
  if (words.size() < 5 || words[0] != "cpu") return std::nullopt;
  std::uint64_t total = 0, idle = 0;
  // user nice system idle iowait irq softirq steal; guest time is already in user.
  for (std::size_t i = 1; i < words.size() && i <= 8; ++i) {
    auto v = parse_u64(words[i]);
    if (!v) return std::nullopt;
    total += *v;
    if (i == 4 || i == 5) idle += *v;
  }
  return std::pair{total - idle, total};
}

std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view name) {
  for (std::size_t pos = 0; pos < meminfo.size();) {
    const std::size_t end = std::min(meminfo.find('\n', pos), meminfo.size());
    const std::string_view line = meminfo.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    const std::vector<std::string_view> words = split_white_space(line.substr(name.size() + 1));
    if (words.empty()) return std::nullopt;
    auto v = parse_u64(words[0]);
    if (!v) return std::nullopt;
    const bool kib = words.size() > 1 && words[1] == "kB";
    if (kib && *v > UINT64_MAX / 1024) return std::nullopt;
    return kib ? *v * 1024 : *v;
  }
  return std::nullopt;
}

void SystemInfo::refresh_cpu() {
  const Result<std::string> stat = platform::read_whole_file(proc_root_ / "stat");
  if (!stat) return;
  const auto times = parse_proc_stat_cpu(*stat);
  if (!times) return;
  const CpuTimes now{times->first, times->second};
  const CpuTimes before = last_.value_or(CpuTimes{});
  last_ = now;
  if (now.total <= before.total || now.busy < before.busy) return;
  const double busy = static_cast<double>(now.busy - before.busy);
  const double total = static_cast<double>(now.total - before.total);
  cpu_percent_ = static_cast<float>(std::min(100.0, busy / total * 100.0));
}

void SystemInfo::refresh_memory() {
  const Result<std::string> meminfo = platform::read_whole_file(proc_root_ / "meminfo");
  if (!meminfo) return;
  const auto total = meminfo_bytes(*meminfo, "MemTotal");
  const auto available = meminfo_bytes(*meminfo, "MemAvailable");
  if (!total || !available) return;
  total_bytes_ = *total;
  available_bytes_ = std::min(*available, *total);
}

}  // namespace bjw
