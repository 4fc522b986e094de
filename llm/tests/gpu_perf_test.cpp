/*
 * Checks how raw GPU and NPU readings become one usage snapshot, first on samples built in memory
 * and then through a sampler that reads a fake sysfs tree. The fixture writes driver files below a
 * temporary folder, and the sampler gets that folder as its root. NPU load comes from the growth
 * of a busy-time counter, so the sampler keeps state between snapshots, and the test hands it time
 * points instead of waiting.
 */
#include "llm/models/gpu_perf.h"

#include <gtest/gtest.h>

#include "test_folders.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Card = GpuSample::Card;

TEST(GpuPerf, CondensingRules) {
  struct Row {
    std::string name;
    GpuSample sample;
    GpuUsageSnapshot want;
  };
  // Wanted values are memory in MiB, GPU load and NPU load. Memory is rounded down: 1,610,612,736
  // bytes give 1536, and 1,048,575 bytes, one short of a MiB, give 0. Loads are capped at 100.
  const Row rows[] = {
      {"nothing reports", {}, {}},
      {"one card", {{Card{"card0", 42, 1'610'612'736}}, {}}, {1536, 42.0f, std::nullopt}},
      {"two cards: more memory in use wins",
       {{Card{"card0", 90, 268'435'456}, Card{"card1", 15, 1'610'612'736}}, {}},
       {1536, 15.0f, std::nullopt}},
      {"equal memory: the first",
       {{Card{"card0", 10, 1 << 20}, Card{"card1", 20, 1 << 20}}, {}},
       {1, 10.0f, std::nullopt}},
      {"load above 100", {{Card{"card0", 150, std::nullopt}}, {}}, {std::nullopt, 100.0f, std::nullopt}},
      {"memory without a load is no candidate",
       {{Card{"card0", std::nullopt, 8ull << 30}, Card{"card1", 5, 1'048'575}}, {}},
       {0, 5.0f, std::nullopt}},
      {"one NPU", {{}, {37.5}}, {std::nullopt, std::nullopt, 37.5f}},
      {"NPU above 100", {{}, {250}}, {std::nullopt, std::nullopt, 100.0f}},
      {"two NPUs give none", {{Card{"card0", 3, 0}}, {10, 20}}, {0, 3.0f, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(condense_gpu_sample(row.sample), row.want);
  }
}

class FakeSysfs : public testing::Test {
 protected:
  fs::path sys() const { return tmp_.path() / "sys"; }
  void drm(std::string_view entry, std::string_view file, std::string_view value) {
    test::write_file(sys() / "class" / "drm" / entry / "device" / file, std::string(value) + "\n");
  }
  // The value is a running total in microseconds, not a load, so a test writes it again to let
  // time pass.
  void npu_busy(std::string_view entry, std::uint64_t busy_us) {
    test::write_file(sys() / "class" / "accel" / entry / "device" / "npu_busy_time_us", std::to_string(busy_us) + "\n");
  }
  test::TempDir tmp_;
};

TEST_F(FakeSysfs, CardsFromTheDrmTree) {
  drm("card0", "gpu_busy_percent", "12");  // an integrated card with little memory in use
  drm("card0", "mem_info_vram_used", "268435456");
  drm("card1", "gpu_busy_percent", "150");
  drm("card1", "mem_info_vram_used", "1610612736");
  drm("card1-DP-1", "gpu_busy_percent", "99");  // a connector, not a card
  drm("renderD128", "gpu_busy_percent", "99");
  drm("card2", "uevent", "DRIVER=i915");  // a driver without the figures
  drm("card3", "gpu_busy_percent", "n/a");
  // Only card0 and card1 count. card1 has more memory in use, so it supplies both figures, with
  // its load of 150 cut to 100.
  GpuSampler sampler(sys());
  EXPECT_EQ(sampler.snapshot(), (GpuUsageSnapshot{1536, 100.0f, std::nullopt}));
}

TEST_F(FakeSysfs, NpuLoadFromBusyTimeSinceTheLastSnapshot) {
  // Made-up time points give exact intervals, whatever the speed of the machine.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  npu_busy("accel0", 5'000'000);
  GpuSampler sampler(sys());
  EXPECT_EQ(sampler.snapshot(t0).npu_percent, 0.0f) << "no interval on the first snapshot";
  // 250,000 µs more busy time within one second is 25 %.
  npu_busy("accel0", 5'250'000);
  EXPECT_EQ(sampler.snapshot(t0 + 1s).npu_percent, 25.0f);
  // The counter falls from 5,250,000 to 100. An unsigned difference would wrap to a huge load, so
  // a falling counter has to give 0.
  npu_busy("accel0", 100);  // the driver was reloaded
  EXPECT_EQ(sampler.snapshot(t0 + 2s).npu_percent, 0.0f);

  // Even an idle second NPU makes the figure absent, not 0.
  npu_busy("accel1", 0);
  EXPECT_EQ(sampler.snapshot(t0 + 3s).npu_percent, std::nullopt) << "two NPUs";
}

TEST_F(FakeSysfs, NothingReadableGivesAbsentFigures) {
  GpuSampler missing(sys());
  EXPECT_EQ(missing.snapshot(), GpuUsageSnapshot{});
  // A class folder without entries is a different case from a missing tree, with the same result.
  fs::create_directories(sys() / "class" / "drm");
  GpuSampler empty(sys());
  EXPECT_EQ(empty.snapshot(), GpuUsageSnapshot{});
}

}  // namespace
}  // namespace bjw
