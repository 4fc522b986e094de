// The hardware probe: one GPU detection per cell however many first callers
// come at once, memory read on every call, and a failed probe as unknown
// hardware.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "commands/hardware_probe.h"
#include "temp_dir.h"
#include "test_files.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;

TEST(HardwareProbe, ConcurrentFirstCallsRunOneDetection) {
  BlockingPool pool(8, 16);
  // The cell that remembers the GPU lives outside the probe and is handed in, so each test starts
  // with an empty one.
  MainGpuCell cell;
  // Atomic because the sources are called from several threads at once.
  std::atomic<int> detections{0}, memory_reads{0};
  HardwareProbe probe(
      pool,
      {[&] {
         ++memory_reads;
         return std::uint64_t{16384};
       },
       [&] {
         ++detections;
         std::this_thread::sleep_for(50ms);  // keeps the other first callers waiting on it
         return std::optional<GpuInfoDto>(GpuInfoDto{"NVIDIA GeForce RTX 4060", 8188, GpuVendor::Nvidia});
       }},
      cell);
  // Declared after the probe, so it is destroyed first. Futures from std::async wait for their
  // threads, which keeps the probe alive until the last call has ended, even if an assertion
  // leaves early.
  std::vector<std::future<HardwareInfoDto>> calls;
  // std::launch::async forces real threads. Under the default policy the calls could be put off
  // until get() and run one after another, and nothing would compete for the detection.
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return get_hardware_info(probe, {}); }));
  for (auto& c : calls) {
    const HardwareInfoDto info = c.get();
    EXPECT_EQ(info.total_ram_mb, 16384u);
    ASSERT_TRUE(info.gpu);
    EXPECT_EQ(info.gpu->name, "NVIDIA GeForce RTX 4060");
  }
  EXPECT_EQ(detections, 1);
  EXPECT_EQ(memory_reads, 8);
}

TEST(HardwareProbe, NoGpuStaysKnownMemoryIsReadAnew) {
  BlockingPool pool(1, 4);
  MainGpuCell cell;
  test::TempDir proc;
  // The file gives kB and the probe MB: 16777216 / 1024 = 16384. The later 8388608 becomes 8192 in
  // the same way.
  test::write_file(proc.path() / "meminfo", "MemTotal:       16777216 kB\nMemFree: 1 kB\n");
  int detections = 0;
  HardwareProbe probe(pool,
                      {[&] { return read_total_ram_mb(HardwareSources{.proc_root = proc.path()}); },
                       [&] {
                         ++detections;
                         // "No GPU" is a result like any other and is remembered; the second call
                         // must not detect again.
                         return std::optional<GpuInfoDto>();
                       }},
                      cell);
  EXPECT_EQ(probe.detect_hardware(), (HardwareInfoDto{16384, std::nullopt}));
  test::write_file(proc.path() / "meminfo", "MemTotal:       8388608 kB\n");
  EXPECT_EQ(probe.detect_hardware(), (HardwareInfoDto{8192, std::nullopt}));
  EXPECT_EQ(detections, 1);
}

TEST(HardwareProbe, FailedProbeIsUnknownHardware) {
  MainGpuCell cell;
  const HardwareProbeSources throwing{[]() -> std::uint64_t { throw std::runtime_error("no /proc"); },
                                      [] { return std::optional<GpuInfoDto>(); }};
  BlockingPool pool(1, 4);
  // The exception stays inside the probe, and the caller gets a default HardwareInfoDto.
  EXPECT_EQ(HardwareProbe(pool, throwing, cell).detect_hardware(), HardwareInfoDto{});

  BlockingPool stopped(1, 4);
  stopped.shutdown();
  // These sources would report 4096 MB. The default result shows that a pool already shut down no
  // longer runs them, and that this too ends as unknown hardware, not as an error.
  const HardwareProbeSources fine{[] { return std::uint64_t{4096}; }, [] { return std::optional<GpuInfoDto>(); }};
  EXPECT_EQ(HardwareProbe(stopped, fine, cell).detect_hardware(), HardwareInfoDto{});
}

}  // namespace
}  // namespace bjw
