// The model side of stage 2: rating the model list, the hardware figures the
// window polls, and the cost of one outside-program run (nvidia-smi's share
// of a live-statistics call).
#include <benchmark/benchmark.h>

#include "llm/models/catalog.h"
#include "llm/models/gpu_perf.h"
#include "llm/models/hardware.h"
#include "runtime/process.h"
#include "llm/models/suitability.h"

using namespace bjw;

namespace {

// The catalogue plus ten server model names, as list_models rates them.
void BM_RateModelList(benchmark::State& state) {
  const HardwareInfoDto hw{16384, GpuInfoDto{"NVIDIA GeForce RTX 4060", 8188, GpuVendor::Nvidia}};
  const char* server_models[] = {"Qwen3-30B-A3B-Instruct-2507-GGUF", "Qwen3-4B-Instruct-2507-GGUF",
                                 "Phi-4-mini-instruct-GGUF",         "Gemma-3-12b-it-GGUF",
                                 "Llama-3.2-1B-Instruct-Hybrid",     "DeepSeek-Coder-7B-Instruct-Q8_0",
                                 "whisper-large-v3-turbo",           "nomic-embed-text-v2-moe-GGUF",
                                 "gpt-oss-20b-mxfp4-GGUF",           "Mistral-Small-3.2-24B-Instruct-2506-Q4_K_M"};
  for (auto _ : state) {
    for (const CatalogModel& model : catalog_models()) {
      benchmark::DoNotOptimize(assess_model_suitability(model.file_name, model.size_mb, true, hw, kGerman));
    }
    for (const char* name : server_models) {
      benchmark::DoNotOptimize(assess_model_suitability(name, 9000, false, hw, kGerman));
    }
  }
  state.SetItemsProcessed(state.iterations() * 15);
}
BENCHMARK(BM_RateModelList);

// Memory afresh and the cached GPU, as every model command asks.
void BM_BuildHardwareInfo(benchmark::State& state) {
  build_hardware_info();  // the one detection outside the measurement
  for (auto _ : state) benchmark::DoNotOptimize(build_hardware_info());
}
BENCHMARK(BM_BuildHardwareInfo);

void BM_GpuUsageSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gpu_usage_snapshot());
}
BENCHMARK(BM_GpuUsageSnapshot);

// Start, output capture, exit and reaping of a trivial program.
void BM_RunProcess(benchmark::State& state) {
  const ProcessCommand command{.program = "true"};
  for (auto _ : state) benchmark::DoNotOptimize(run_process(command));
}
BENCHMARK(BM_RunProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
