#pragma once
// What the model choice needs to know about the machine: its total working
// memory (read afresh on every call) and its main graphics adapter (detected
// once per process). Linux: /proc/meminfo; nvidia-smi when present, else the
// PCI display devices in sysfs, named from the pci.ids database.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ai_records.h"

namespace bjw {

// Where the detection looks; tests point it at fake trees.
struct HardwareSources {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";  // Debian package pci.ids; names are hex without it
  // nvidia-smi is killed after this and the detection goes on as for a failed run.
  std::chrono::milliseconds nvidia_smi_timeout{std::chrono::seconds{10}};
};

// A once-per-process cell for the main GPU: the first get() runs the
// detection, concurrent first callers wait for that one run, and every
// caller receives a copy of its answer (no GPU included). Never refreshed.
class MainGpuCell {
 public:
  std::optional<GpuInfoDto> get(const HardwareSources& sources);
  // The same with another detection (the command tests count its runs).
  std::optional<GpuInfoDto> get(const std::function<std::optional<GpuInfoDto>()>& detect);

 private:
  std::once_flag once_;
  std::optional<GpuInfoDto> gpu_;  // written once under once_, read-only afterwards
};

// The cell of this process.
MainGpuCell& process_gpu_cell();

// MemTotal of <proc_root>/meminfo in MiB, read now; 0 when unreadable.
std::uint64_t read_total_ram_mb(const HardwareSources& sources = {});

// Total memory (MiB, bytes >> 20; 0 when unreadable) and the cached main GPU.
// Blocking (its first call may run nvidia-smi for up to its time-out): call
// it on the blocking pool. Never fails.
HardwareInfoDto build_hardware_info(const HardwareSources& sources = {}, MainGpuCell& cell = process_gpu_cell());

// One detection, uncached: nvidia-smi's first GPU when it runs, ends with 0
// and prints a readable line; else the physical PCI display adapters, best
// vendor first (nvidia, amd, intel, other; stable), with vram_mb 0.
std::optional<GpuInfoDto> detect_main_gpu(const HardwareSources& sources);

// The first line of nvidia-smi's "name, memory.total" output: the trimmed
// name and the memory in MiB ("+" allowed, digits only, no overflow); none
// when there is no line, no comma or no readable number.
std::optional<GpuInfoDto> parse_nvidia_smi_gpu(std::string_view output);

// The names of the PCI display-class devices (class 0x03xxxx) under
// <sys_root>/bus/pci/devices in address order, e.g. "NVIDIA Corporation
// AD107 [GeForce RTX 4060]"; "10de:2882" where the database lacks them.
std::vector<std::string> pci_display_adapter_names(const std::filesystem::path& sys_root,
                                                   const std::filesystem::path& pci_ids);

// The adapters worth choosing among `names`: trimmed, empty ones and those
// that are not physical dropped, in the given order, each with vram_mb 0.
std::vector<GpuInfoDto> collect_display_adapters(const std::vector<std::string>& names);

// On the Unicode lower-cased name, first rule wins: "nvidia", "geforce",
// "rtx", "quadro" -> Nvidia; "amd", "radeon" -> Amd; "intel" -> Intel; Other.
GpuVendor gpu_vendor_from_name(std::string_view name);
// False for software, remote and virtual adapters ("basic display", "basic
// render", "remote", "virtual", "parsec", "citrix", any case).
bool is_physical_gpu_adapter(std::string_view name);

// MemTotal of a /proc/meminfo text in MiB; none when missing or unreadable.
std::optional<std::uint64_t> total_ram_mb_from_meminfo(std::string_view meminfo);

}  // namespace bjw
