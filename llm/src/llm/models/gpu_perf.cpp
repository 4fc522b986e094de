/*
 * Reads load figures from a sysfs tree and condenses them into one snapshot. A sample is gathered
 * under the sampler's lock, then reduced by a pure function that picks the main card and the NPU
 * figure. Card loads are read directly, whereas an NPU load is the growth of a busy counter
 * between two samples, so the sampler must live on between calls.
 */
#include "llm/models/gpu_perf.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace bjw {

namespace {

namespace fs = std::filesystem;

// A sysfs attribute holding one unsigned decimal (a line feed after it).
std::optional<std::uint64_t> read_sysfs_u64(const fs::path& file) {
  std::ifstream in(file);
  // 31 characters are enough for the 20 digits of the largest 64-bit value.
  char buf[32] = {};
  in.read(buf, sizeof buf - 1);
  std::string_view text(buf, static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12 %" or an overflowing value counts as absent. A file
  // that cannot be opened leaves the text empty and ends here too.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The entries of a class folder named `prefix` followed by digits only
// ("card0", not "card0-DP-1" or "renderD128"), sorted; none when the folder
// cannot be listed.
std::optional<std::vector<std::string>> devices(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error midway ends the listing but keeps the names found so far.
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The min keeps substr from throwing on names shorter than the prefix.
    const std::string_view digits = std::string_view(name).substr(std::min(prefix.size(), name.size()));
    if (name.starts_with(prefix) && !digits.empty() &&
        std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      names.push_back(name);
    }
  }
  std::ranges::sort(names);
  return names;
}

float clamp_percent(double value) { return static_cast<float>(std::clamp(value, 0.0, 100.0)); }

}  // namespace

GpuUsageSnapshot condense_gpu_sample(const GpuSample& sample) {
  GpuUsageSnapshot out;
  if (sample.npu_percents.size() == 1) out.npu_percent = clamp_percent(sample.npu_percents.front());

  const GpuSample::Card* main = nullptr;
  for (const GpuSample::Card& card : sample.cards) {
    if (!card.busy_percent) continue;
    // Strictly greater, so the earlier card wins a tie; a card without a memory figure counts as 0
    // bytes but can still be chosen.
    if (main == nullptr || card.vram_used_bytes.value_or(0) > main->vram_used_bytes.value_or(0)) main = &card;
  }
  if (main == nullptr) return out;
  out.gpu_percent = clamp_percent(*main->busy_percent);
  if (main->vram_used_bytes) out.vram_used_mb = *main->vram_used_bytes >> 20;
  return out;
}

GpuSampler::GpuSampler(fs::path sys_root) : sys_root_(std::move(sys_root)) {}

GpuUsageSnapshot GpuSampler::snapshot(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  const auto sample = read_sample(now);
  return sample ? condense_gpu_sample(*sample) : GpuUsageSnapshot{};
}

std::optional<GpuSample> GpuSampler::read_sample(std::chrono::steady_clock::time_point now) {
  const auto cards = devices(sys_root_ / "class" / "drm", "card");
  const auto accels = devices(sys_root_ / "class" / "accel", "accel");
  // One missing class folder is normal and read as an empty list; with both missing, the earlier
  // marks stay untouched.
  if (!cards && !accels) return std::nullopt;

  GpuSample sample;
  for (const std::string& name : cards.value_or(std::vector<std::string>{})) {
    const fs::path device = sys_root_ / "class" / "drm" / name / "device";
    GpuSample::Card card{name, std::nullopt, read_sysfs_u64(device / "mem_info_vram_used")};
    if (const auto busy = read_sysfs_u64(device / "gpu_busy_percent")) card.busy_percent = static_cast<double>(*busy);
    if (card.busy_percent || card.vram_used_bytes) sample.cards.push_back(std::move(card));
  }

  // Built afresh and swapped in at the end, so a device that skips a sample loses its mark and
  // starts again at 0 percent.
  std::map<std::string, BusyMark> marks;
  for (const std::string& name : accels.value_or(std::vector<std::string>{})) {
    const auto busy_us = read_sysfs_u64(sys_root_ / "class" / "accel" / name / "device" / "npu_busy_time_us");
    if (!busy_us) continue;
    double percent = 0;
    // Requiring a later time avoids dividing by zero when two snapshots carry the same instant.
    if (const auto before = npu_marks_.find(name); before != npu_marks_.end() && now > before->second.at) {
      const double elapsed_us = std::chrono::duration<double, std::micro>(now - before->second.at).count();
      // A counter that went backwards would wrap in the unsigned subtraction, so the load stays 0.
      // Otherwise 250000 us busy within 1000000 us gives 25 percent.
      if (*busy_us >= before->second.busy_us) {
        percent = static_cast<double>(*busy_us - before->second.busy_us) / elapsed_us * 100.0;
      }
    }
    sample.npu_percents.push_back(percent);
    marks[name] = BusyMark{*busy_us, now};
  }
  npu_marks_ = std::move(marks);
  return sample;
}

GpuUsageSnapshot gpu_usage_snapshot() {
  // Shared by all callers, so each NPU load spans the time since anyone's last call.
  static GpuSampler sampler;
  return sampler.snapshot();
}

}  // namespace bjw
