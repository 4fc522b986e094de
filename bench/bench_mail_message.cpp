// The message builders over the public SpamAssassin corpus (scripts/fetch-corpus;
// $BJW_CORPUS_DIR or ~/.cache/bjw-corpus): every message through the full and
// the headers-only form, reported as time per message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/mail_message.h"

namespace {

std::vector<std::string> load_corpus() {
  const char* env = std::getenv("BJW_CORPUS_DIR");
  const char* home = std::getenv("HOME");
  const std::filesystem::path root =
      std::filesystem::path(env != nullptr ? env : std::string(home != nullptr ? home : "") + "/.cache/bjw-corpus") /
      "spam-assassin";
  std::vector<std::string> messages;
  std::error_code error;
  for (const char* group : {"ham", "spam"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / group, error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return messages;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = load_corpus();
  return messages;
}

template <class Build>
void run_corpus(benchmark::State& state, Build build) {
  const auto& messages = corpus();
  if (messages.empty()) {
    state.SkipWithError("no corpus: run scripts/fetch-corpus");
    return;
  }
  std::size_t rejected = 0;
  for (auto _ : state) {
    rejected = 0;
    for (const std::string& raw : messages) {
      auto message = build(raw);
      rejected += message.has_value() ? 0 : 1;
      benchmark::DoNotOptimize(message);
    }
  }
  const auto total = static_cast<double>(messages.size() * static_cast<std::size_t>(state.iterations()));
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["rejected"] = static_cast<double>(rejected);
  state.counters["per_message"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_full_form(benchmark::State& state) {
  run_corpus(state, [](const std::string& raw) { return bjw::mail_message_from_raw("1", raw); });
}

void BM_headers_only(benchmark::State& state) {
  run_corpus(state, [](const std::string& raw) {
    const auto end = raw.find("\n\n");
    return bjw::mail_message_from_headers("1", std::string_view(raw).substr(0, end), {});
  });
}

// One mail with a base64 attachment of `state.range(0)` KiB, its top part
// under two Content-Type fields (arg 1: read twice, GMime's and the server's
// way) or one (arg 0: read once), so the pair gives the second reading's cost.
void BM_ambiguous_mail(benchmark::State& state) {
  const std::string line(76, 'A');
  std::string attachment;
  for (std::int64_t i = 0; i < state.range(0) * 1024 / 57; ++i) attachment += line + "\r\n";
  const std::string types = state.range(1) != 0 ? "Content-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Type: text/plain\r\n"
                                                 : "Content-Type: multipart/mixed; boundary=\"b1\"\r\n";
  const std::string raw = "From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n" + types +
                          "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nText\r\n--b1\r\nContent-Type: application/pdf; "
                          "name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + attachment + "--b1--\r\n";
  for (auto _ : state) {
    auto message = bjw::mail_message_from_raw("1", raw);
    if (!message || message->ambiguous_parts != (state.range(1) != 0)) state.SkipWithError("not read as meant");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw.size()) * state.iterations());
}

BENCHMARK(BM_full_form)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_headers_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ambiguous_mail)->ArgsProduct({{64, 4096}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
