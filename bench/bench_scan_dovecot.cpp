// A first scan of 50 messages from a real Dovecot on 127.0.0.1 (started here
// by scripts/dovecot-peer): stage 1 alone, and with the stage-2 road on a tiny
// in-process model (every message doubtful, so each is fetched whole and
// asked about). Wall time per scan, fetch and saves included.
//
//   build/bench/bench_scan_dovecot
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "handle/events.h"
#include "mail/dovecot/dovecot_peer.h"
#include "platform/credential_store_fake.h"
#include "scan/scan_account.h"
#include "stage2/engine_services_fake.h"
#include "temp_dir.h"
#include "tiny_model_file.h"

using namespace bjw;

namespace {

constexpr const char* kUser = "imap@example.org";

test::DovecotPeer& peer() {
  static test::DovecotPeer* started = [] {
    auto* p = new test::DovecotPeer;
    p->start();
    if (!p->skip_reason.empty()) {
      std::fprintf(stderr, "%s\n", p->skip_reason.c_str());
      std::exit(77);
    }
    for (int i = 1; i <= 50; ++i) {
      auto [out, rc] = p->save(
          kUser, fmt::format("From: <bestellung{0}@shop.example>\r\nReply-To: <kasse@zahlstelle-fremd.test>\r\n"
                             "Subject: Bestellung {0}\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                             "Message-ID: <o{0}@shop.example>\r\n\r\nGuten Tag, Ihre Bestellung {0} ist unterwegs.\r\n",
                             i));
      if (rc != 0) {
        std::fprintf(stderr, "%s\n", out.c_str());
        std::exit(1);
      }
    }
    std::atexit([] { peer().stop(); });
    return p;
  }();
  return *started;
}

std::shared_ptr<Stage2Engine> tiny_engine() {
  auto file = test::tiny_model_file({"chain", "{\"category\": \"None\", ", "\"confidence\": 0, ", "\"reason\": \"ok\"}"});
  if (!file) std::exit(1);
  auto model = load_embedded_model(*file, 0, ChatTemplateKind::ChatMl);
  if (!model) std::exit(1);
  return std::make_shared<Stage2Engine>(Stage2Engine::Embedded{*model, false});
}

void first_scan(benchmark::State& bench, std::shared_ptr<Stage2Engine> engine) {
  test::DovecotPeer& dovecot = peer();
  auto services = std::make_shared<FakeEngineServices>();
  for (auto _ : bench) {
    bench.PauseTiming();
    test::TempDir tmp;
    platform::FakeCredentialStore creds;
    StorageContext storage{creds, [&] { return Result<std::filesystem::path>(tmp.path()); }, real_clock()};
    MailAccount account;
    account.id = Uuid::new_v4();
    account.label = "peer";
    account.server = account_from_input(ProtocolDto::Imap, "localhost", dovecot.imaps, kUser, dovecot.password);
    AppState state(AppStateInit{.accounts = {account}, .llm = LlmState{.engine_mode = EngineMode::Embedded,
                                                                       .engine = engine}});
    RecordingEventSink events;
    RecordingTraySink tray;
    AppHandle app(state, storage, events, tray, real_clock(), real_mail_access(), services);
    bench.ResumeTiming();
    auto counts = scan_account(app, account.id, {});
    if (!counts || counts->scanned != 50) bench.SkipWithError("scan failed");
  }
}

void BM_FirstScanStage1(benchmark::State& bench) { first_scan(bench, nullptr); }
void BM_FirstScanTinyModel(benchmark::State& bench) {
  static const auto engine = tiny_engine();
  first_scan(bench, engine);
}

}  // namespace

BENCHMARK(BM_FirstScanStage1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstScanTinyModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
