// The in-process engine on a tiny scripted model (llama architecture, 151,936
// tokens of the qwen2 vocabulary): prompt processing and generation through our
// wrapper, and the same work through raw llama.cpp calls, to show what the
// wrapper (tokenising checks, UTF-8 stream, error handling) costs.
//
//   build/bench/bench_llama_engine --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat_template.h"
#include "embedded_engine.h"
#include "tiny_model_file.h"

using namespace bjw;

namespace {

std::shared_ptr<LoadedModel> load(const std::vector<std::string>& script) {
  auto file = test::tiny_model_file(script);
  if (!file) {
    std::fprintf(stderr, "tiny_gguf.py failed\n");
    std::exit(1);
  }
  auto model = load_embedded_model(*file, 0, ChatTemplateKind::ChatMl);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message.c_str());
    std::exit(1);
  }
  return *model;
}

// Never ends: every answer is 256 tokens.
const std::shared_ptr<LoadedModel>& endless() {
  static const auto model = load({"loop", "a"});
  return model;
}
// Ends at once: only the prompt is processed.
const std::shared_ptr<LoadedModel>& silent() {
  static const auto model = load({"chain"});
  return model;
}

// A prompt of about `words` tokens (" a" is one token).
std::string prompt_of(int words) {
  std::string user = "Betreff:";
  for (int i = 0; i < words; ++i) user += " a";
  return wrap_chat_prompt(ChatTemplateKind::ChatMl, "Du bist ein Test.", user);
}

// Runs `generate` once per iteration; a failed generation ends the benchmark.
template <class F>
void run(benchmark::State& state, F generate) {
  for (auto _ : state) {
    Result<std::string> text = generate();
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(text);
  }
}

// The same steps as generate_text, in plain llama.cpp calls.
std::string raw_generate(llama_model* model, const std::string& prompt) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContextTokens;
  params.n_batch = kBatchTokens;
  params.n_threads = params.n_threads_batch = machine_generation_threads();
  llama_context* ctx = llama_init_from_model(model, params);
  std::vector<llama_token> tokens(prompt.size() + 8);
  tokens.resize(llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true));
  llama_batch batch = llama_batch_init(std::max<int>(static_cast<int>(tokens.size()), kMinPromptBatch), 0, 1);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    batch.token[i] = tokens[i];
    batch.pos[i] = static_cast<llama_pos>(i);
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = i + 1 == tokens.size();
  }
  batch.n_tokens = static_cast<int32_t>(tokens.size());
  llama_decode(ctx, batch);
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(chain, llama_sampler_init_dist(kSamplerSeed));
  llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  std::string text;
  for (std::uint32_t n = 0; n < kMaxNewTokens; ++n) {
    const llama_token token = llama_sampler_sample(chain, ctx, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    char piece[256];
    const int len = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, true);
    text.append(piece, static_cast<std::size_t>(std::max(len, 0)));
    if (n + 1 == kMaxNewTokens) break;
    batch.n_tokens = 1;
    batch.token[0] = token;
    batch.pos[0] = static_cast<llama_pos>(tokens.size() + n);
    batch.n_seq_id[0] = 1;
    batch.seq_id[0][0] = 0;
    batch.logits[0] = true;
    llama_decode(ctx, batch);
  }
  llama_sampler_free(chain);
  llama_batch_free(batch);
  llama_free(ctx);
  return text;
}

void count_tokens(benchmark::State& state, double tokens) {
  state.counters["tokens/s"] = benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate);
}

// Prompt processing: 3,000 prompt tokens in one batch, no answer.
void BM_Prompt_Wrapper(benchmark::State& state) {
  const std::string prompt = prompt_of(3000);
  run(state, [&] { return generate_text(*silent(), prompt); });
  count_tokens(state, static_cast<double>(tokenize_prompt(*silent(), prompt)->size()));
}
void BM_Prompt_Raw(benchmark::State& state) {
  const std::string prompt = prompt_of(3000);
  run(state, [&]() -> Result<std::string> { return raw_generate(silent()->model(), prompt); });
  count_tokens(state, static_cast<double>(tokenize_prompt(*silent(), prompt)->size()));
}

// Generation: a short prompt and the full 256-token answer.
void BM_Generate_Wrapper(benchmark::State& state) {
  const std::string prompt = prompt_of(16);
  run(state, [&] { return generate_text(*endless(), prompt); });
  count_tokens(state, kMaxNewTokens);
}
void BM_Generate_Raw(benchmark::State& state) {
  const std::string prompt = prompt_of(16);
  run(state, [&]() -> Result<std::string> { return raw_generate(endless()->model(), prompt); });
  count_tokens(state, kMaxNewTokens);
}

}  // namespace

BENCHMARK(BM_Prompt_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prompt_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate_Raw)->Unit(benchmark::kMillisecond);
