#pragma once
// The in-process engine: a GGUF model run through llama.cpp on the processor.
// Loading and generating block the calling thread and belong on the blocking
// pool. Several generations may run at once on one model, each with its own
// context; the model is only read. One context and its thread pool are kept
// between answers (the pool's threads wait paused while idle): made anew for
// every answer, the context's buffers were set up and touched afresh each
// time and ggml started and ended its threads for every batch. Loads are serialised by a process-wide lock
// (a second load waits for the first); the back end is initialised once per
// process and never released, so a load never disturbs running generations.
//
//   auto model = load_embedded_model("/models/m.gguf", 0, ChatTemplateKind::ChatMl);
//   if (!model) return std::unexpected(model.error());
//   auto text = generate_text(**model, wrap_chat_prompt(kind, system, user), stop);
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "llm/engine/chat_template.h"
#include "records/error.h"
#include "runtime/blocking_pool.h"
#include "runtime/stop.h"
#include "llm/engine/thread_count.h"

struct llama_model;

namespace bjw {

struct EngineSession;  // a llama.cpp context with its own thread pool

inline constexpr std::uint32_t kContextTokens = 4096;  // n_ctx of every generation
inline constexpr std::uint32_t kBatchTokens = 4096;    // n_batch; the physical batch keeps llama.cpp's default
inline constexpr std::uint32_t kMaxNewTokens = 256;    // most tokens per answer
inline constexpr std::uint32_t kMinPromptBatch = 512;  // least capacity of the prompt batch
inline constexpr std::uint32_t kSamplerSeed = 1234;    // seed of the distribution sampler


// A loaded model and the template that wraps its prompts. Shared by the
// engine and every running generation; the model is freed with the last holder,
// together with the idle session.
class LoadedModel {
 public:
  // Takes ownership of `model` (not null).
  LoadedModel(llama_model* model, ChatTemplateKind template_kind);
  ~LoadedModel();
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  llama_model* model() const { return model_; }
  ChatTemplateKind template_kind() const { return template_kind_; }

 private:
  friend class SessionLease;
  llama_model* model_;
  ChatTemplateKind template_kind_;
  mutable std::mutex idle_mutex_;
  mutable std::unique_ptr<EngineSession> idle_;  // at most one session waits between answers
};

// Initialises the llama.cpp back end once per process (every load does it
// first) and routes llama.cpp's log into the load errors. Thread-safe.
void init_llama_backend();

// Loads the GGUF file with `n_gpu_layers` layers on a GPU (every caller passes
// 0; limited to INT32_MAX). Waits while another load runs. Error "Modell {path}
// konnte nicht geladen werden" with llama.cpp's reason; nothing is left behind.
Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path& path, std::uint32_t n_gpu_layers,
                                                         ChatTemplateKind template_kind);

// Runs load_embedded_model on the pool; the future holds its result. Fails
// when the pool takes no job.
Result<std::future<Result<std::shared_ptr<LoadedModel>>>> load_embedded_model_job(
    BlockingPool& pool, std::filesystem::path path, std::uint32_t n_gpu_layers, ChatTemplateKind template_kind);

// The prompt's tokens with the model's start token (when its vocabulary asks
// for one) and the template markers as special tokens. A NUL in the prompt
// fails, as does any tokeniser failure: "Prompt konnte nicht tokenisiert
// werden" with the reason.
Result<std::vector<std::int32_t>> tokenize_prompt(const LoadedModel& model, std::string_view prompt);

// Whether a prompt of `prompt_tokens` tokens leaves room for the longest answer.
constexpr bool prompt_fits(std::size_t prompt_tokens) { return prompt_tokens + kMaxNewTokens <= kContextTokens; }

// The error of a prompt too long for the context: "Prompt + max.
// Antwortlaenge ({tokens + 256} Tokens) uebersteigt den Kontext ({context})".
Error prompt_too_long(std::size_t prompt_tokens, std::size_t context_tokens);

// Generates the answer greedily: the prompt decoded in one batch, then at most
// 256 tokens until an end-of-generation token; pieces rendered with special
// tokens as text and decoded as a UTF-8 stream. Returned unchanged (not
// trimmed). Ends with model_generation_stopped when `stop` fires (checked
// between tokens). Every answer starts on an empty context: nothing of an
// earlier prompt or answer carries over. The model stays usable after any failure. llama.cpp runs
// `threads` threads of its own (the machine's count; tests of long outputs
// pass 1, as spinning worker threads crawl on a busy machine).
Result<std::string> generate_text(const LoadedModel& model, std::string_view prompt, const StopToken& stop = {},
                                  int threads = machine_generation_threads());
// The same from tokens made by tokenize_prompt.
Result<std::string> generate_from_tokens(const LoadedModel& model, const std::vector<std::int32_t>& tokens,
                                         const StopToken& stop = {}, int threads = machine_generation_threads());

}  // namespace bjw
