// The header pass and the full stage-1 rating (without the model) of three
// typical messages: a plain personal mail, an HTML newsletter and a phishing mail.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"
#include "mail/mail_message.h"
#include "test_places.h"

using namespace bjw;

namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(bjw::places::source_dir) + "/core/tests/data/stage1/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// About 20 KB of HTML with links, images and an unsubscribe footer.
std::string newsletter() {
  std::string html = "<html><body><table>";
  for (int i = 0; i < 40; ++i) {
    html += "<tr><td><a href=\"https://shop.example/p/" + std::to_string(i) +
            "?utm_source=news\"><img src=\"https://cdn.shop.example/i/" + std::to_string(i) +
            ".jpg\" alt=\"Produkt\"></a></td><td><p>Unser Angebot der Woche: Produkt " + std::to_string(i) +
            " jetzt mit 20 % Rabatt.</p><a href=\"https://shop.example/p/" + std::to_string(i) +
            "\">Zum Angebot</a></td></tr>";
  }
  html += "</table><p><a href=\"https://shop.example/unsubscribe\">Abmelden</a></p></body></html>";
  return "Authentication-Results: mx.example.com; spf=pass; dkim=pass header.d=shop.example; dmarc=pass\r\n"
         "From: Shop <news@shop.example>\r\nTo: me@example.com\r\nSubject: Angebote der Woche\r\n"
         "List-Unsubscribe: <https://shop.example/unsubscribe>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html + "\r\n";
}

const std::string& fixture(int which) {
  static const std::string messages[] = {read_fixture("personal_authenticated.eml"), newsletter(),
                                         read_fixture("phishing_lookalike.eml")};
  return messages[which];
}

void rate(benchmark::State& state, bool full) {
  const std::string& raw = fixture(static_cast<int>(state.range(0)));
  const BlocklistCheckers none;
  const std::vector<LearnedSpamEntry> spam;
  const std::vector<LearnedCleanEntry> clean;
  const Stage1Inputs inputs{.domain_checkers = none, .ip_checkers = none, .own_domain = "example.com",
                            .authserv = {.domains = {"example.com"}}, .own_addresses = {"me@example.com"},
                            .learned_spam = spam, .learned_clean = clean};
  const MailMessage whole = *mail_message_from_raw("1", raw);
  const MailMessage headers = *mail_message_from_headers("1", raw, whole.attachments);
  for (auto _ : state) {
    HeaderPass pass = run_header_pass(headers, inputs, kGerman);
    if (full) {
      Stage2Pass second = run_stage2_checks(pass.result, whole, inputs, kGerman);
      finish_stage2(pass.result, second, whole, std::nullopt, kGerman);
    }
    benchmark::DoNotOptimize(compute_risk_score(pass.result));
  }
}

void BM_HeaderPass(benchmark::State& state) { rate(state, false); }
void BM_FullPass(benchmark::State& state) { rate(state, true); }

// 0: plain text, 1: HTML newsletter, 2: phishing
BENCHMARK(BM_HeaderPass)->DenseRange(0, 2);
BENCHMARK(BM_FullPass)->DenseRange(0, 2);

}  // namespace
