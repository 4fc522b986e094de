#pragma once
// The hardware probe shared by the AI commands, the model list, the set-up
// guide and the automatic engine choice: the machine's total memory (read
// anew on every call) and its main GPU (detected once per process; concurrent
// first callers wait for that one detection). The blocking work runs on the
// blocking pool, never on the caller's thread. Thread-safe.
#include <cstdint>
#include <functional>
#include <optional>

#include "llm/models/hardware.h"
#include "records/ai_records.h"
#include "runtime/blocking_pool.h"
#include "runtime/stop.h"

namespace bjw {

struct HardwareProbeSources {
  std::function<std::uint64_t()> total_ram_mb;            // MiB, 0 when unknown; read on every call
  std::function<std::optional<GpuInfoDto>()> detect_gpu;  // run once per cell
};
// /proc/meminfo; nvidia-smi, else the PCI display devices.
HardwareProbeSources system_hardware_sources();

class HardwareProbe {
 public:
  // `pool` and `cell` must outlive the probe.
  explicit HardwareProbe(BlockingPool& pool, HardwareProbeSources sources = system_hardware_sources(),
                         MainGpuCell& cell = process_gpu_cell())
      : pool_(pool), sources_(std::move(sources)), cell_(cell) {}

  // Never fails: total_ram_mb 0 and no GPU when the pool takes no job, the
  // job throws, or `stop` fires before it ends.
  HardwareInfoDto detect_hardware(const StopToken& stop = {}) const;

 private:
  BlockingPool& pool_;
  HardwareProbeSources sources_;
  MainGpuCell& cell_;
};

// The command get_hardware_info: the probe's record.
HardwareInfoDto get_hardware_info(const HardwareProbe& probe, const StopToken& stop);

}  // namespace bjw
