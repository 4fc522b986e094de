// The findings list at its full size (500 records of 12 reports each) written
// and read back as the findings file holds it, from bytes and from a parsed tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "records/finding_record.h"

namespace {

using namespace bjw;

std::vector<FindingRecord> findings_list() {
  std::vector<FindingRecord> list(500);
  for (std::size_t i = 0; i < list.size(); ++i) {
    FindingRecord& r = list[i];
    r.account_id = Uuid::new_v4();
    r.account_label = "Privat";
    r.message_id = std::to_string(100000 + i);
    r.subject = "Ihre Rechnung Nr. " + std::to_string(i) + " – bitte prüfen";
    r.from_address = "rechnung@shop.example";
    r.scanned_at_unix = 1765000000 + i;
    r.received_at_unix = 1764990000 + static_cast<std::int64_t>(i);
    r.result.message_id = r.message_id;
    for (int k = 0; k < 12; ++k) {
      CheckReport c{"check_" + std::to_string(k), "Prüfung " + std::to_string(k), true,
                    "Absenderdomain passt nicht zum Markennamen; \"Link\" führt woandershin", {}};
      if (k % 4 == 0) c.findings.push_back({ThreatCategory::FakeInvoice, 0.35f, "Rechnung ohne Bezug", FindingStage::Heuristic});
      r.result.findings.insert(r.result.findings.end(), c.findings.begin(), c.findings.end());
      r.result.checks.push_back(std::move(c));
    }
    r.risk_score = 62;
    r.risk_band = "Orange";
  }
  return list;
}

void BM_WriteFindingsList(benchmark::State& state) {
  const auto list = findings_list();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(list));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * to_json(list).size()));
}
BENCHMARK(BM_WriteFindingsList)->Unit(benchmark::kMillisecond);

void BM_ReadFindingsListFromBytes(benchmark::State& state) {
  const std::string text = to_json(findings_list());
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) benchmark::DoNotOptimize(from_json_bytes<std::vector<FindingRecord>>(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFindingsListFromBytes)->Unit(benchmark::kMillisecond);

void BM_ReadFindingsListFromTree(benchmark::State& state) {
  const nlohmann::json tree = nlohmann::json::parse(to_json(findings_list()));
  for (auto _ : state) benchmark::DoNotOptimize(from_json_value<std::vector<FindingRecord>>(tree));
}
BENCHMARK(BM_ReadFindingsListFromTree)->Unit(benchmark::kMillisecond);

}  // namespace
