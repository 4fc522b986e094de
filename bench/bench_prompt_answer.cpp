// The text work around the model's answer, with no model: building the
// stage-2 prompt for a typical HTML newsletter and for a hostile message (huge
// subject, name, headers, body and HTML), and reading an answer text, short or
// buried in long prose. The model itself is timed by bench_llama_engine.
#include <benchmark/benchmark.h>

#include <string>

#include "llm/prompt/answer.h"
#include "llm/prompt/prompt.h"

namespace {

using namespace bjw;

MailMessage newsletter() {
  MailMessage m;
  m.from_address = "news@shop.example";
  m.from_name = "Shop Newsletter";
  m.subject = "Unsere Angebote der Woche";
  m.headers = {{"Received", "from mx"},
               {"Authentication-Results", "mx.example; spf=pass; dkim=pass header.d=shop.example; dmarc=pass"},
               {"Return-Path", "<bounce@mailer.shop.example>"},
               {"List-Unsubscribe", "<https://shop.example/u>"}};
  std::string html = "<html><body><table>";
  for (int i = 0; html.size() < 20'000; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr><td><a href=\"https://shop.example/p/" + n + "?utm_source=news\">Angebot " + n +
            " jetzt ansehen</a></td><td><p>Jetzt mit Rabatt bestellen.</p></td></tr>";
    m.body_text += "Angebot " + n + ": Jetzt mit Rabatt bestellen. ";
  }
  m.body_html = html + "</table></body></html>";
  return m;
}

MailMessage hostile() {
  MailMessage m;
  m.subject = std::string(1 << 20, 'S');
  m.from_name = std::string(1 << 20, 'N');
  m.from_address = std::string(1 << 16, 'a') + "@x.example";
  for (int i = 0; i < 1000; ++i) m.headers.emplace_back("X-Spam-Status", std::string(1000, 'v'));
  m.body_text = std::string(4 << 20, '\0');
  m.body_html = std::string(1 << 20, '<');
  return m;
}

void run_prompt(benchmark::State& state, const MailMessage& m) {
  const std::vector<ScanFinding> findings = {
      {ThreatCategory::TrackingLink, 0.4f, "viele Tracking-Links", FindingStage::Heuristic}};
  const SenderTrustContext trust = build_sender_trust_context(m, {.domains = {"mx.example"}}, false, {}, false);
  for (auto _ : state) benchmark::DoNotOptimize(build_stage2_prompt(m, findings, trust, kGerman));
}

void BM_PromptNewsletter(benchmark::State& state) { run_prompt(state, newsletter()); }
void BM_PromptHostile(benchmark::State& state) { run_prompt(state, hostile()); }

void BM_AnswerShort(benchmark::State& state) {
  const std::string answer = R"({"category": "Phishing", "confidence": 0.85, "reason": "Linkziel weicht ab"})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_stage2_answer(answer));
}

void BM_AnswerInProse(benchmark::State& state) {
  std::string answer(64 << 10, 'p');
  answer += R"({"category": "None", "confidence": 0.0, "reason": "unauffaellig"})";
  answer += std::string(64 << 10, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(parse_stage2_answer(answer));
}

BENCHMARK(BM_PromptNewsletter);
BENCHMARK(BM_PromptHostile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerShort);
BENCHMARK(BM_AnswerInProse);

}  // namespace
