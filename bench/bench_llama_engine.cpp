// The in-process engine on a tiny scripted model (llama architecture, 151,936
// tokens of the qwen2 vocabulary): both phases, prompt processing (3,000
// tokens, no answer) and generation (a short prompt, 256 tokens), through our
// wrapper and through raw llama.cpp calls with the same settings (context,
// batch and micro-batch sizes, threads), set up as llama.cpp's own benchmark
// does: one context and one thread pool made before the runs, the context
// emptied before each. What is left between the two is what the wrapper
// (tokenising checks, UTF-8 stream, error handling, taking its kept context)
// costs. The "RawNewContext" runs make a new context per answer without a
// pool of their own, to show what that costs. Each benchmark runs once untimed
// first. The one-thread runs take under a minute with three repetitions even
// on a busy machine; there, the runs at the program's thread count crawl
// (ggml's worker threads spin at every step until all of them have come):
//
//   build/bench/bench_llama_engine --benchmark_repetitions=3 --benchmark_enable_random_interleaving
//   build/bench/bench_llama_engine --benchmark_filter=threads:1/ --benchmark_repetitions=3 ...
#include <benchmark/benchmark.h>
#include <ggml-cpu.h>
#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "llm/engine/chat_template.h"
#include "llm/engine/embedded_engine.h"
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

// Runs `generate` once untimed, then once per iteration; a failed generation
// ends the benchmark.
template <class F>
void run(benchmark::State& state, F generate) {
  if (Result<std::string> warm = generate(); !warm) {
    state.SkipWithError(warm.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    Result<std::string> text = generate();
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(text);
  }
}

llama_context* new_context(llama_model* model, int threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContextTokens;
  params.n_batch = kBatchTokens;
  params.n_threads = params.n_threads_batch = threads;
  return llama_init_from_model(model, params);
}

// A context with its own thread pool for the raw calls, made once per model
// and thread count.
llama_context* kept_context(llama_model* model, int threads) {
  static std::map<std::pair<llama_model*, int>, llama_context*> contexts;
  llama_context*& ctx = contexts[{model, threads}];
  if (ctx != nullptr) return ctx;
  ggml_threadpool_params pool_params = ggml_threadpool_params_default(threads);
  ggml_threadpool* pool = ggml_threadpool_new(&pool_params);
  ctx = new_context(model, threads);
  llama_attach_threadpool(ctx, pool, pool);
  return ctx;
}

// The same steps as generate_text, in plain llama.cpp calls on an emptied context.
std::string raw_generate(llama_context* ctx, const std::string& prompt) {
  llama_memory_clear(llama_get_memory(ctx), false);
  const llama_model* model = llama_get_model(ctx);
  const llama_vocab* vocab = llama_model_get_vocab(model);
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
  return text;
}

// The raw calls on a new context, freed after the answer.
std::string raw_generate_new_context(llama_model* model, int threads, const std::string& prompt) {
  llama_context* ctx = new_context(model, threads);
  std::string text = raw_generate(ctx, prompt);
  llama_free(ctx);
  return text;
}

void count_tokens(benchmark::State& state, double tokens) {
  state.counters["tokens/s"] = benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate);
}

int threads_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Prompt processing: 3,000 prompt tokens in one batch, no answer.
void BM_Prompt_Wrapper(benchmark::State& state) {
  const std::string prompt = prompt_of(3000);
  run(state, [&] { return generate_text(*silent(), prompt, {}, threads_of(state)); });
  count_tokens(state, static_cast<double>(tokenize_prompt(*silent(), prompt)->size()));
}
void BM_Prompt_Raw(benchmark::State& state) {
  const std::string prompt = prompt_of(3000);
  run(state, [&]() -> Result<std::string> {
    return raw_generate(kept_context(silent()->model(), threads_of(state)), prompt);
  });
  count_tokens(state, static_cast<double>(tokenize_prompt(*silent(), prompt)->size()));
}
// The raw calls on a new context per answer, without a thread pool of its own
// (ggml then starts and ends its threads for every batch), as the wrapper once did.
void BM_Prompt_RawNewContext(benchmark::State& state) {
  const std::string prompt = prompt_of(3000);
  run(state, [&]() -> Result<std::string> {
    return raw_generate_new_context(silent()->model(), threads_of(state), prompt);
  });
  count_tokens(state, static_cast<double>(tokenize_prompt(*silent(), prompt)->size()));
}

// Generation: a short prompt and the full 256-token answer.
void BM_Generate_Wrapper(benchmark::State& state) {
  const std::string prompt = prompt_of(16);
  run(state, [&] { return generate_text(*endless(), prompt, {}, threads_of(state)); });
  count_tokens(state, kMaxNewTokens);
}
void BM_Generate_Raw(benchmark::State& state) {
  const std::string prompt = prompt_of(16);
  run(state, [&]() -> Result<std::string> {
    return raw_generate(kept_context(endless()->model(), threads_of(state)), prompt);
  });
  count_tokens(state, kMaxNewTokens);
}
void BM_Generate_RawNewContext(benchmark::State& state) {
  const std::string prompt = prompt_of(16);
  run(state, [&]() -> Result<std::string> {
    return raw_generate_new_context(endless()->model(), threads_of(state), prompt);
  });
  count_tokens(state, kMaxNewTokens);
}

// The program's thread count, and one thread (steady on a busy machine, where
// spinning worker threads wait for each other). The work runs on llama.cpp's
// threads: rates by the clock, not by the CPU time of the calling thread.
void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("threads")->Arg(machine_generation_threads())->Arg(1);
}

}  // namespace

BENCHMARK(BM_Prompt_Wrapper)->Apply(settings);
BENCHMARK(BM_Prompt_Raw)->Apply(settings);
BENCHMARK(BM_Prompt_RawNewContext)->Apply(settings);
BENCHMARK(BM_Generate_Wrapper)->Apply(settings);
BENCHMARK(BM_Generate_Raw)->Apply(settings);
BENCHMARK(BM_Generate_RawNewContext)->Apply(settings);
