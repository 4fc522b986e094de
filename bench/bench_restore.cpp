// Restoring a backup with many findings: the whole apply (accounts, settings,
// the findings merge and its save) for 10k, 40k and 80k restored findings
// beside 500 kept ones, while a second thread answers `get_findings` in a
// loop the way the page does. Counters: the longest and the mean wait of
// one `get_findings` during the restore. And a backup of 100 and 1,000
// accounts (switched off, so that no poll starts) restored into 20 stored ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backup/backup_import.h"
#include "commands/status_commands.h"
#include "handle/mail_access.h"
#include "platform/credential_store_fake.h"
#include "records/settings_export.h"
#include "scan/polling.h"
#include "shell/app_shell.h"

namespace {

using namespace bjw;
namespace fs = std::filesystem;

FindingRecord finding(const Uuid& account, std::string id) {
  FindingRecord f;
  f.account_id = account;
  f.message_id = std::move(id);
  f.subject = "Rechnung Nr. 4711 für Ihr Konto";
  f.from_address = "service@bank.example";
  f.risk_band = "Orange";
  f.risk_score = 55;
  return f;
}

// A back end over an emptied folder `dir`, on the real clock.
struct Restorer {
  Restorer(const fs::path& dir, AppStateInit init) : dir(dir), app_state(std::move(init)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Restorer() {
    for (auto& ended : stop_polling(*handle)) ended.wait();
  }
  fs::path dir;
  platform::FakeCredentialStore creds;
  StorageContext storage{creds, [this] { return Result<fs::path>(dir); }, real_clock()};
  AppState app_state;
  RecordingEventSink events;
  RecordingTraySink tray;
  FakeAppShell shell;
  BlockingPool pool{2, 8};
  std::shared_ptr<AppHandle> handle =
      std::make_shared<AppHandle>(app_state, storage, events, tray, real_clock(), real_mail_access());
  BackupApp app{handle, shell, pool, nullptr, [this] { return Result<fs::path>(dir); }};
};

void BM_RestoreFindingsWhileTheListIsRead(benchmark::State& state) {
  const auto restored = static_cast<std::size_t>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("bjw-bench-restore-" + std::to_string(::getpid()));
  const Uuid account = Uuid::new_v4();
  SettingsExportDto record;
  record.poll_interval_secs = 300;
  record.language = "de";
  // Switched off: the restore starts no poll.
  record.accounts = {{account, "Bank", ProtocolDto::Imap, "mail.example.org", 993, "u", "p", false}};
  for (std::size_t i = 0; i < restored; ++i) record.findings.push_back(finding(account, "<r" + std::to_string(i) + ">"));
  const std::string text = serialize_settings_export(record);

  double longest_ms = 0, total_ms = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AppStateInit init;
    for (int i = 0; i < 500; ++i) init.findings.push_back(finding(account, "<k" + std::to_string(i) + ">"));
    auto r = std::make_unique<Restorer>(dir, std::move(init));
    const std::shared_ptr<AppHandle> handle = r->handle;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done.load()) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(get_findings(*handle));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest_ms = std::max(longest_ms, ms);
        total_ms += ms;
        ++reads;
      }
    });
    state.ResumeTiming();
    auto summary = apply_settings_import(r->app, text);
    state.PauseTiming();
    done = true;
    reader.join();
    benchmark::DoNotOptimize(summary);
    r.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.counters["get_findings_max_ms"] = longest_ms;
  state.counters["get_findings_mean_ms"] = reads ? total_ms / static_cast<double>(reads) : 0;
}
BENCHMARK(BM_RestoreFindingsWhileTheListIsRead)->Arg(10'000)->Arg(40'000)->Arg(80'000)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RestoreManyAccounts(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("bjw-bench-accounts-" + std::to_string(::getpid()));
  SettingsExportDto record;
  record.poll_interval_secs = 300;
  record.language = "de";
  for (std::size_t i = 0; i < count; ++i)
    record.accounts.push_back({Uuid::new_v4(), "Konto " + std::to_string(i), ProtocolDto::Imap, "mail.example.org", 993,
                               "u" + std::to_string(i) + "@example.org", "Passwort-" + std::to_string(i), false});
  const std::string text = serialize_settings_export(record);
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<Restorer>(dir, AppStateInit{});
    SettingsExportDto kept = record;
    kept.accounts.resize(std::min<std::size_t>(20, count));
    for (auto& a : kept.accounts) a.id = Uuid::new_v4();
    benchmark::DoNotOptimize(apply_settings_import(r->app, serialize_settings_export(kept)));
    state.ResumeTiming();
    auto summary = apply_settings_import(r->app, text);
    state.PauseTiming();
    benchmark::DoNotOptimize(summary);
    r.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RestoreManyAccounts)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
