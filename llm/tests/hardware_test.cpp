/*
 * Checks the detection of the main GPU, the list of display adapters and the memory size against a
 * fake machine made of files in a temporary folder. The fixture lays out the folders and a small
 * PCI id database; the tests add devices and a shell script in place of nvidia-smi, then pass the
 * sources to the code under test. Detection prefers the answer of nvidia-smi and falls back to the
 * PCI devices, whose ids become names and whose names give the vendor. The parsing and naming
 * rules are also tested alone, on tables of strings.
 */
#include "llm/models/hardware.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "test_folders.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Part of the Debian pci.ids database's layout: comments, vendors, devices,
// subsystems (two tabs) and the device-class section at the end.
constexpr std::string_view kPciIds =
    "# test database\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t\t1002 0e3a  Radeon RX 6900 XT\n"
    "10de  NVIDIA Corporation\n"
    "\t2882  AD107 [GeForce RTX 4060]\n"
    "1414  Microsoft Corporation\n"
    "\t008e  Basic Display Adapter\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// A fake machine: /proc, /sys, pci.ids and a bin folder that is the whole
// PATH while the fixture lives (the fake nvidia-smi goes there).
class FakeMachine : public testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before PATH is set, because setenv may invalidate the pointer from
    // getenv.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    // As the only folder in PATH, it hides a real nvidia-smi of the host. The fake scripts
    // therefore call sleep by its full path, while echo and printf are built into the shell.
    fs::create_directories(bin());
    ::setenv("PATH", bin().c_str(), 1);
    test::write_file(root() / "pci.ids", std::string(kPciIds));
    sources_.proc_root = root() / "proc";
    sources_.sys_root = root() / "sys";
    sources_.pci_ids = root() / "pci.ids";
  }
  void TearDown() override {
    // PATH belongs to the whole process, so later tests would otherwise still search the deleted
    // folder.
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
  }

  const fs::path& root() const { return tmp_.path(); }
  fs::path bin() const { return root() / "bin"; }

  // The class is a hex number of base class, subclass and programming interface: 0x030000 is a VGA
  // display controller, 0x060100 a bridge. Vendor and device are the ids looked up in pci.ids.
  void add_pci(std::string_view address, std::string_view cls, std::string_view vendor, std::string_view device) {
    const fs::path dir = sources_.sys_root / "bus" / "pci" / "devices" / address;
    test::write_file(dir / "class", std::string(cls) + "\n");
    test::write_file(dir / "vendor", std::string(vendor) + "\n");
    test::write_file(dir / "device", std::string(device) + "\n");
  }
  // The fake nvidia-smi: a shell script with `body`, which also notes each start.
  void fake_nvidia_smi(std::string_view body) {
    const fs::path script = bin() / "nvidia-smi";
    // The note is written before the body runs, so a start counts even when the body fails or is
    // killed at the time-out.
    test::write_file(script, "#!/bin/sh\necho started >> '" + (root() / "starts").string() + "'\n" + std::string(body));
    ::chmod(script.c_str(), 0755);
  }
  std::size_t starts() const {
    // Before the first start there is no file; the stream then fails to open, the loop ends at
    // once and the count is 0.
    std::ifstream in(root() / "starts");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  test::TempDir tmp_;
  HardwareSources sources_;
  std::optional<std::string> saved_path_;
};

// What the PCI fallback yields for the device 10de:2882: vendor and device names joined by a
// space, and 0 for the memory, which this path does not learn.
const GpuInfoDto kPciNvidia{"NVIDIA Corporation AD107 [GeForce RTX 4060]", 0, GpuVendor::Nvidia};

TEST_F(FakeMachine, NvidiaSmiOutputOrTheFallBackToThePciList) {
  // With this card present in each row, a refused nvidia-smi answer shows up as the fallback value
  // and not as an empty result.
  add_pci("0000:01:00.0", "0x030000", "0x10de", "0x2882");
  struct Row {
    std::string name, script;
    std::optional<GpuInfoDto> want;
  };
  const std::optional<GpuInfoDto> rtx = GpuInfoDto{"NVIDIA GeForce RTX 4070", 12282, GpuVendor::Nvidia};
  // Only the first line counts, and blanks around both fields are trimmed. The memory field may
  // have a plus sign but otherwise needs digits alone: a unit, a minus sign or
  // 18446744073709551616, one more than 64 bits hold, rejects the answer. A failing exit status
  // rejects even well-formed output.
  const Row rows[] = {
      {"line feed", "printf 'NVIDIA GeForce RTX 4070, 12282\\n'", rtx},
      {"carriage return", "printf 'NVIDIA GeForce RTX 4070, 12282\\r\\n'", rtx},
      {"two lines", "printf 'NVIDIA GeForce RTX 4070, 12282\\nNVIDIA A100, 40960\\n'", rtx},
      {"plus sign", "printf ' Tesla T4 ,+8192 \\n'", GpuInfoDto{"Tesla T4", 8192, GpuVendor::Nvidia}},
      {"minus sign", "printf 'NVIDIA GeForce RTX 4070, -1\\n'", kPciNvidia},
      {"unit after digits", "printf 'NVIDIA GeForce RTX 4070, 8192 MiB\\n'", kPciNvidia},
      {"empty field", "printf 'NVIDIA GeForce RTX 4070, \\n'", kPciNvidia},
      {"no comma", "printf 'NVIDIA GeForce RTX 4070\\n'", kPciNvidia},
      {"overflow", "printf 'X, 18446744073709551616\\n'", kPciNvidia},
      {"empty output", "exit 0", kPciNvidia},
      {"exit 1", "printf 'NVIDIA GeForce RTX 4070, 12282\\n'; exit 1", kPciNvidia},
      {"hangs past the time-out", "/bin/sleep 30; printf 'NVIDIA GeForce RTX 4070, 12282\\n'", kPciNvidia},
  };
  // Long enough for a busy machine to start the fake; the hanging row waits it out.
  sources_.nvidia_smi_timeout = 3s;
  // Each turn overwrites the script, and detect_main_gpu gets no cell, so it runs the new one
  // instead of reusing an earlier answer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_nvidia_smi(row.script);
    EXPECT_EQ(detect_main_gpu(sources_), row.want);
  }
  fs::remove(bin() / "nvidia-smi");
  EXPECT_EQ(detect_main_gpu(sources_), kPciNvidia) << "no nvidia-smi at all";
}

TEST_F(FakeMachine, PciListPrefersTheVendorOrderAndSkipsNonPhysicalAdapters) {
  add_pci("0000:00:01.0", "0x030000", "0x1414", "0x008e");  // basic display
  add_pci("0000:00:02.0", "0x030000", "0x8086", "0x46a6");  // Intel
  // It carries the ids of the AMD card, so it would appear as a second Navi 21 if the class were
  // not checked.
  add_pci("0000:00:1f.0", "0x060100", "0x1002", "0x73bf");  // a bridge, not a display device
  add_pci("0000:03:00.0", "0x038000", "0x1002", "0x73bf");  // AMD, display class 0x80
  // The plain list follows the device addresses and keeps the basic display adapter. Vendor
  // preference and the physical-adapter rule apply only when the main GPU is chosen, so AMD wins
  // below although it comes last here.
  EXPECT_EQ(pci_display_adapter_names(sources_.sys_root, sources_.pci_ids),
            (std::vector<std::string>{
                "Microsoft Corporation Basic Display Adapter", "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]",
                "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"}));
  EXPECT_EQ(detect_main_gpu(sources_),
            (GpuInfoDto{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", 0,
                        GpuVendor::Amd}));

  EXPECT_EQ(pci_display_adapter_names(sources_.sys_root, root() / "no-such-pci.ids"),
            (std::vector<std::string>{"1414:008e", "8086:46a6", "1002:73bf"}))
      << "without the database the ids name the devices";
  // Now the vendor is known but not the device, so the id pair stands in for the device name.
  // Index 1 is the Intel adapter at 00:02.0.
  test::write_file(sources_.pci_ids, "8086  Intel Corporation\n");
  EXPECT_EQ(pci_display_adapter_names(sources_.sys_root, sources_.pci_ids)[1], "Intel Corporation 8086:46a6");
}

TEST_F(FakeMachine, NoDisplayDeviceNoGpu) {
  add_pci("0000:00:1f.0", "0x060100", "0x8086", "0x46a6");
  EXPECT_EQ(detect_main_gpu(sources_), std::nullopt);
  // A missing sys tree must give the same empty result as one without a display device.
  fs::remove_all(sources_.sys_root);
  EXPECT_EQ(detect_main_gpu(sources_), std::nullopt);
}

TEST_F(FakeMachine, MemoryFromMeminfoAndOneDetectionForConcurrentFirstCallers) {
  test::write_file(sources_.proc_root / "meminfo",
                   "MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n");
  // The sleep keeps the first detection running long enough for the second thread to reach the
  // still unfilled cell.
  fake_nvidia_smi("/bin/sleep 0.3\nprintf 'NVIDIA GeForce RTX 4070, 12282\\n'");
  MainGpuCell cell;
  HardwareInfoDto first, second;
  {
    // Both threads join at the end of this block, so the results can be read after it without a
    // lock.
    std::jthread a([&] { first = build_hardware_info(sources_, cell); });
    std::jthread b([&] { second = build_hardware_info(sources_, cell); });
  }
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.total_ram_mb, 16384u);  // 17,179,869,184 bytes
  ASSERT_TRUE(first.gpu);
  EXPECT_EQ(first.gpu->vram_mb, 12282u);

  // No PCI device was added, so a second detection would now find no GPU. An unchanged GPU below
  // thus proves that the cell kept the first result.
  fs::remove(bin() / "nvidia-smi");
  // One kB less than before falls just short of 16384 MiB and is rounded down to 16383.
  test::write_file(sources_.proc_root / "meminfo", "MemTotal:       16777215 kB\n");
  const HardwareInfoDto later = build_hardware_info(sources_, cell);
  EXPECT_EQ(later.total_ram_mb, 16383u) << "memory is read afresh";
  EXPECT_EQ(later.gpu, first.gpu) << "the GPU is not";
  EXPECT_EQ(starts(), 1u);

  // A new cell has to detect again, and now finds neither script nor PCI device. Unreadable memory
  // is reported as 0.
  MainGpuCell fresh;
  fs::remove(sources_.proc_root / "meminfo");
  EXPECT_EQ(build_hardware_info(sources_, fresh), (HardwareInfoDto{0, std::nullopt}));
}

TEST(Hardware, MemTotalLines) {
  struct Row {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  // Sizes in kB are divided by 1024 and rounded down, so 1023 kB is a valid 0, unlike an absent
  // value. The largest 64-bit number must give 18014398509481983, which a detour through bytes
  // would overflow. The line need not come first or end in a line feed, but the kB unit is
  // required.
  const Row rows[] = {
      {"MemTotal:       16777216 kB\n", 16384},
      {"MemFree: 5 kB\nMemTotal: 16777215 kB", 16383},
      {"MemTotal: 1023 kB\n", 0},
      {"MemTotal: 18446744073709551615 kB\n", 18014398509481983},
      {"MemTotal: 16777216\n", std::nullopt},
      {"MemTotal: -5 kB\n", std::nullopt},
      {"MemFree: 5 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(total_ram_mb_from_meminfo(row.text), row.want);
  }
}

TEST(Hardware, VendorAndPhysicalAdapterByName) {
  struct Row {
    std::string_view name;
    GpuVendor vendor;
    bool physical;
  };
  // Matching ignores case, and a name with both Intel and Radeon counts as AMD, so the order of
  // the vendor checks matters. Matrox shows that an unlisted vendor can still be a physical
  // adapter.
  const Row rows[] = {
      {"NVIDIA GeForce RTX 4060", GpuVendor::Nvidia, true},
      {"Quadro P2000", GpuVendor::Nvidia, true},
      {"AMD Radeon(TM) Graphics", GpuVendor::Amd, true},
      {"Intel(R) Arc(TM) A770 with Radeon naming", GpuVendor::Amd, true},
      {"INTEL UHD Graphics 770", GpuVendor::Intel, true},
      {"Matrox G200eR2", GpuVendor::Other, true},
      {"Microsoft Basic Display Adapter", GpuVendor::Other, false},
      {"Microsoft Basic Render Driver", GpuVendor::Other, false},
      {"Microsoft Remote Display Adapter", GpuVendor::Other, false},
      {"VirtualBox Graphics Adapter", GpuVendor::Other, false},
      {"Parsec Virtual Display Adapter", GpuVendor::Other, false},
      {"Citrix Indirect Display Adapter", GpuVendor::Other, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gpu_vendor_from_name(row.name), row.vendor);
    EXPECT_EQ(is_physical_gpu_adapter(row.name), row.physical);
  }
  // Names are trimmed first; blank ones and non-physical adapters are then dropped.
  EXPECT_EQ(collect_display_adapters({"  Microsoft Remote Display Adapter ", "", "  "}), std::vector<GpuInfoDto>{});
  // Adapters of the same vendor keep their input order, and their memory is 0 because a name does
  // not tell it.
  EXPECT_EQ(collect_display_adapters({" Intel UHD 630 ", "Intel Iris Xe"}),
            (std::vector<GpuInfoDto>{{"Intel UHD 630", 0, GpuVendor::Intel}, {"Intel Iris Xe", 0, GpuVendor::Intel}}));
}

}  // namespace
}  // namespace bjw
