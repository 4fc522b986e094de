// The header pass and the full stage-1 rating (without the model) of three
// typical messages: a plain personal mail, an HTML newsletter and a phishing
// mail; and a reload of the findings list shown in another language than the
// scan's (500 stored results rendered again); the shared-mail-domain look-up
// of a listed, a sub-domain and an unlisted sender domain.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "heuristics/report_language.h"
#include "heuristics/risk_score.h"
#include "heuristics/shared_mail_domains.h"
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

const BlocklistCheckers kNoCheckers;
const std::vector<LearnedSpamEntry> kNoSpam;
const std::vector<LearnedCleanEntry> kNoClean;
const Stage1Inputs kInputs{.domain_checkers = kNoCheckers, .ip_checkers = kNoCheckers, .own_domain = "example.com",
                           .authserv = {.domains = {"example.com"}}, .own_addresses = {"me@example.com"},
                           .learned_spam = kNoSpam, .learned_clean = kNoClean};

void rate(benchmark::State& state, bool full) {
  const std::string& raw = fixture(static_cast<int>(state.range(0)));
  const Stage1Inputs& inputs = kInputs;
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

// 500 German results of the parcel phish (header and stage-2 pass, about 20
// lines each), copied and rendered in English as a list reload does. Range 0:
// records of this version (every line by its text id); 1: records of an older
// version (label by check id, details looked up by their words or quoted).
void BM_RenderStoredResults(benchmark::State& state) {
  const std::string raw = read_fixture("parcel_phish.eml");
  const MailMessage whole = *mail_message_from_raw("1", raw);
  HeaderPass pass = run_header_pass(*mail_message_from_headers("1", raw, whole.attachments), kInputs, kGerman);
  Stage2Pass second = run_stage2_checks(pass.result, whole, kInputs, kGerman);
  finish_stage2(pass.result, second, whole, std::nullopt, kGerman);
  if (state.range(0) == 1) {
    for (CheckReport& report : pass.result.checks) {
      report.detail_text.reset();
      for (ScanFinding& f : report.findings) f.reason_text.reset();
    }
    for (ScanFinding& f : pass.result.findings) f.reason_text.reset();
  }
  const std::vector<ScanResult> stored(500, pass.result);
  for (auto _ : state) {
    std::vector<ScanResult> shown = stored;
    for (ScanResult& result : shown) render_reports_in(result, kEnglish);
    benchmark::DoNotOptimize(shown.data());
  }
}

// 0: plain text, 1: HTML newsletter, 2: phishing
void BM_SharedMailDomain(benchmark::State& state) {
  constexpr std::string_view kDomains[] = {"gmail.com", "mx.mail.kabelmail.de", "newsletter.shop.example.co.uk"};
  const std::string_view domain = kDomains[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(is_shared_mail_domain(domain));
}

BENCHMARK(BM_SharedMailDomain)->DenseRange(0, 2);
BENCHMARK(BM_HeaderPass)->DenseRange(0, 2);
BENCHMARK(BM_FullPass)->DenseRange(0, 2);
BENCHMARK(BM_RenderStoredResults)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
