#include "commands/hardware_probe.h"

namespace bjw {

HardwareProbeSources system_hardware_sources() {
  return {[] { return read_total_ram_mb(); }, [] { return detect_main_gpu(HardwareSources{}); }};
}

HardwareInfoDto HardwareProbe::detect_hardware(const StopToken& stop) const {
  // The job shares nothing with the caller that the caller may free first:
  // a stopped caller leaves while the job still runs.
  auto job = pool_.submit([sources = sources_, cell = &cell_] {
    HardwareInfoDto info;
    info.total_ram_mb = sources.total_ram_mb();
    info.gpu = cell->get(sources.detect_gpu);
    return info;
  });
  if (!job || !wait_ready(*job, stop)) return {};
  try {
    return job->get();
  } catch (...) {  // a failed probe counts as unknown hardware
    return {};
  }
}

HardwareInfoDto get_hardware_info(const HardwareProbe& probe, const StopToken& stop) {
  return probe.detect_hardware(stop);
}

}  // namespace bjw
