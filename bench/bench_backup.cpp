// Backup files: one key derivation at the writer's default cost (128 MiB,
// 3 passes, 1 lane), at the largest cost opening takes (256 MiB, 3 passes),
// at the largest cost the ranges allow (512 MiB, 12 passes), the refusal of a
// file that asks for that, and sealing plus opening a 2 MiB payload (cipher
// and copies only, at the cheapest cost).
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "backup/backup_file.h"

namespace {

void BM_DeriveDefaultCost(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  for (auto _ : state) benchmark::DoNotOptimize(bjw::derive_backup_key("Sommer-Regen 2026", salt, bjw::DEFAULT_KDF_PARAMS));
}
BENCHMARK(BM_DeriveDefaultCost)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeriveLargestCost(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  for (auto _ : state)
    benchmark::DoNotOptimize(bjw::derive_backup_key("Sommer-Regen 2026", salt, {524288, 12, 1}));
}
BENCHMARK(BM_DeriveLargestCost)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DeriveOpeningCeiling(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  for (auto _ : state)
    benchmark::DoNotOptimize(bjw::derive_backup_key("Sommer-Regen 2026", salt, {bjw::kMaxOpenKdfMemoryKib, 3, 1}));
}
BENCHMARK(BM_DeriveOpeningCeiling)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RefuseCostlyFile(benchmark::State& state) {
  std::string file = *bjw::encrypt_backup_with_params("{}", "Sommer-Regen 2026", {8, 1, 1});
  file.replace(8, 8, std::string("\x00\x00\x08\x00\x0c\x00\x00\x00", 8));  // 512 MiB, 12 passes
  for (auto _ : state) benchmark::DoNotOptimize(bjw::decrypt_backup(file, "Sommer-Regen 2026"));
}
BENCHMARK(BM_RefuseCostlyFile)->Unit(benchmark::kMicrosecond);

void BM_SealAndOpen2MiB(benchmark::State& state) {
  const std::string payload(2 << 20, 'x');
  for (auto _ : state) {
    auto file = bjw::encrypt_backup_with_params(payload, "Sommer-Regen 2026", {8, 1, 1});
    auto opened = bjw::decrypt_backup(*file, "Sommer-Regen 2026");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_SealAndOpen2MiB)->Unit(benchmark::kMillisecond);

}  // namespace
