// The five body checks of the stage-2 pass on one message: a typical HTML
// newsletter, and hostile bodies that cost a backtracking anchor match
// quadratic time (unclosed anchors, anchor tags piling up without ">", long
// runs without the characters a pattern needs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "heuristics/body_brand_mismatch.h"
#include "heuristics/body_signals.h"
#include "heuristics/callback_scam.h"
#include "heuristics/hidden_filler.h"
#include "heuristics/link_mismatch.h"
#include "heuristics/stage1.h"

namespace {

using namespace bjw;

// glibc's allocator serves blocks past its mmap threshold (at first 128 KiB)
// with fresh pages from the kernel, and raises the threshold when such a block
// is freed. Without this, the first benchmark to copy 1 MiB prefixes paid page
// faults for every copy until a bigger body (the 22 MiB case) had raised it,
// which made the 1 MiB case slower than the 22 MiB one. One freed 16 MiB block
// sets the allocator as a process finds it once it has read one big message.
void warm_allocator() {
  static const bool warmed = [] {
    void* block = std::malloc(16u << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
    return true;
  }();
  benchmark::DoNotOptimize(warmed);
}

std::string repeat_to(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

MailMessage newsletter() {
  MailMessage m;
  m.from_address = "news@shop.example";
  m.from_name = "Shop Newsletter";
  m.subject = "Unsere Angebote der Woche";
  m.headers = {{"To", "me@mailbox.example"}, {"Return-Path", "<bounce@mailer.shop.example>"}};
  std::string html = "<html><head><style>td{padding:8px}</style></head><body><table>";
  std::string text;
  for (int i = 0; html.size() < 20'000; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr><td style=\"padding-top:12px\"><a href=\"https://shop.example/p/" + n +
            "?utm_source=news&amp;utm_medium=mail\"><img src=\"https://cdn.shop.example/i/" + n +
            ".jpg\" alt=\"\"></a></td><td><h2>Angebot " + n +
            "</h2><p>Jetzt mit Rabatt bestellen, zahlen Sie bequem per PayPal oder Klarna.</p>"
            "<a href=\"https://shop.example/p/" + n + "\">Zum Angebot</a></td></tr>";
    text += "Angebot " + n + ": Jetzt mit Rabatt bestellen. https://shop.example/p/" + n + "\n";
  }
  html += "</table><p>Abmelden: <a href=\"https://shop.example/unsubscribe\">shop.example/unsubscribe</a></p>"
          "</body></html>";
  m.body_html = html;
  m.body_text = text;
  return m;
}

MailMessage hostile(std::string html, std::string text) {
  MailMessage m;
  m.from_address = "x@evil.test";
  m.subject = "Konto";
  m.body_html = std::move(html);
  m.body_text = std::move(text);
  return m;
}

void run_body_checks(benchmark::State& state, const MailMessage& m) {
  warm_allocator();
  const std::vector<std::string> own = {"me@mailbox.example"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_link_mismatch(m, own, kGerman));
    benchmark::DoNotOptimize(check_body_signals(m.body_text, kGerman));
    benchmark::DoNotOptimize(check_body_brand_mismatch(m.body_text, m.subject, m.from_name, m.from_address, kGerman));
    benchmark::DoNotOptimize(check_callback_scam(m.body_text, m.body_html, m.subject, kGerman));
    benchmark::DoNotOptimize(check_hidden_filler(m.body_text, m.body_html, kGerman));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(m.body_html->size() + m.body_text.size()));
}

void BM_Newsletter20K(benchmark::State& state) { run_body_checks(state, newsletter()); }

void BM_UnclosedAnchors(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  run_body_checks(state, hostile(repeat_to("<a href=x>", size), "x"));
}

void BM_UnclosedAnchorsThenClose(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  run_body_checks(state, hostile(repeat_to("<a href=x>", size) + "</a>", "x"));
}

void BM_AnchorPileWithoutGt(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  run_body_checks(state, hostile(repeat_to("<a href <a ", size) + "></a>", "x"));
}

void BM_CharacterReferencePile(benchmark::State& state) {
  // One link whose text and href are character references throughout (the
  // HTML5 tokenizer decodes them), beside many short links that hold one each.
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string refs = repeat_to("&eacute;&#x41;&nbsp;&copy", size / 2);
  run_body_checks(state, hostile("<a href=\"https://x.example/?" + refs + "\">" + refs + "</a>" +
                                     repeat_to("<a href=\"https://x.example/&eacute;\">&eacute;t&eacute;</a>", size / 2),
                                 "x"));
}

void BM_HostileText(benchmark::State& state) {
  // An address local part without its domain, digits without a closing word
  // boundary, and "<" runs inside a link.
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string text = repeat_to("a", size / 2) + "@" + repeat_to("0 ", size / 2) + "x";
  run_body_checks(state, hostile("<a href=\"https://x.example/\">" + repeat_to("<", size) + "</a>", text));
}

void BM_BigNewsletter(benchmark::State& state) {
  // A 10 MB body made of newsletter rows.
  MailMessage m = newsletter();
  const std::string row = *m.body_html;
  const std::string line = m.body_text;
  m.body_html = repeat_to(row, 10'000'000);
  m.body_text = repeat_to(line, 1'000'000);
  run_body_checks(state, m);
}

// The stage-2 body pass as the scan runs it, on a text and an HTML body of
// `range(0)` MiB each: German prose with addresses and links throughout.
void BM_Stage2BodyPass(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  MailMessage m = newsletter();
  m.body_text = repeat_to("Sehr geehrte Kundin, Ihre Bestellung wurde versandt. Fragen an service@shop.example oder "
                          "https://shop.example/hilfe – Größe, Übersicht, Straße.\n",
                          size);
  m.body_html = repeat_to("<p>Ihre Bestellung wurde versandt. <a href=\"https://shop.example/p\">Zur Übersicht</a> "
                          "oder <a href=\"mailto:service@shop.example\">service@shop.example</a></p>\n",
                          size);
  const BlocklistCheckers none;
  const std::vector<LearnedSpamEntry> spam;
  const std::vector<LearnedCleanEntry> clean;
  const Stage1Inputs inputs{.domain_checkers = none, .ip_checkers = none, .own_domain = "mailbox.example",
                            .own_addresses = {"me@mailbox.example"}, .learned_spam = spam, .learned_clean = clean};
  warm_allocator();
  for (auto _ : state) {
    ScanResult result{.message_id = "1"};
    benchmark::DoNotOptimize(run_stage2_checks(result, m, inputs, kGerman));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(m.body_html->size() + m.body_text.size()));
}

BENCHMARK(BM_Newsletter20K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage2BodyPass)->Arg(1)->Arg(5)->Arg(22)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedAnchors)->Arg(200'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedAnchorsThenClose)->Arg(200'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorPileWithoutGt)->Arg(200'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterReferencePile)->Arg(200'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileText)->Arg(200'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigNewsletter)->Unit(benchmark::kMillisecond);

}  // namespace
