#include "llm/engine/embedded_engine.h"

#include <ggml-cpu.h>
#include <llama.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "llm/engine/utf8_stream.h"

namespace bjw {
namespace {

// llama.cpp reports why a load failed only through its log: the error lines
// of the loading thread are collected while a load runs there; the first one
// names the fault, later ones only that the load failed.
thread_local std::vector<std::string>* load_errors = nullptr;

void on_llama_log(ggml_log_level level, const char* text, void*) {
  if (load_errors == nullptr || text == nullptr) return;
  if (level == GGML_LOG_LEVEL_ERROR) {
    load_errors->emplace_back(text);
  } else if (level == GGML_LOG_LEVEL_CONT && !load_errors->empty()) {
    load_errors->back().append(text);
  }
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::mutex& load_mutex() {
  static std::mutex mu;
  return mu;
}

// Frees what one generation owns on every path.
struct Generation {
  llama_batch batch{};
  bool batch_made = false;
  llama_sampler* chain = nullptr;
  ~Generation() {
    if (chain) llama_sampler_free(chain);
    if (batch_made) llama_batch_free(batch);
  }
};

void add_token(llama_batch& batch, llama_token token, llama_pos pos, bool logits) {
  const int i = batch.n_tokens++;
  batch.token[i] = token;
  batch.pos[i] = pos;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = logits;
}

Result<void> decode(llama_context* ctx, const llama_batch& batch) {
  const int rc = llama_decode(ctx, batch);
  if (rc != 0) return std::unexpected(Error(ErrorCode::model_decode_failed).with_cause(Error(ErrorCode::model_return_value, {std::to_string(rc)})));
  return {};
}

Result<std::string> token_piece(const llama_vocab* vocab, llama_token token) {
  try {
    std::string piece(64, '\0');
    int n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
    if (n < 0) {
      piece.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
    }
    if (n < 0) return std::unexpected(Error(ErrorCode::model_piece_failed).with_cause(Error(ErrorCode::model_token, {std::to_string(token)})));
    piece.resize(static_cast<std::size_t>(n));
    return piece;
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorCode::model_piece_failed).with_cause(e.what()));
  }
}

}  // namespace

struct EngineSession {
  llama_context* ctx = nullptr;
  ggml_threadpool* pool = nullptr;
  int threads = 0;
  ~EngineSession() {
    if (ctx) llama_free(ctx);
    if (pool) ggml_threadpool_free(pool);
  }
};

// One answer's hold on a session: the model's idle one when its thread count
// matches, else a new one, emptied first. Given back paused unless the answer
// failed inside llama.cpp; a second idle session is freed.
class SessionLease {
 public:
  SessionLease(const LoadedModel& model, int threads) : model_(model) {
    {
      std::lock_guard lock(model.idle_mutex_);
      if (model.idle_ && model.idle_->threads == threads) session_ = std::move(model.idle_);
    }
    if (!session_) session_ = make(model.model(), threads);
    if (session_) llama_memory_clear(llama_get_memory(session_->ctx), false);
  }
  ~SessionLease() {
    if (!session_ || broken_) return;
    ggml_threadpool_pause(session_->pool);
    std::lock_guard lock(model_.idle_mutex_);
    if (!model_.idle_) model_.idle_ = std::move(session_);
  }
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;

  llama_context* ctx() const { return session_ ? session_->ctx : nullptr; }
  void mark_broken() { broken_ = true; }

 private:
  static std::unique_ptr<EngineSession> make(llama_model* model, int threads) {
    auto session = std::make_unique<EngineSession>();
    session->threads = threads;
    ggml_threadpool_params pool_params = ggml_threadpool_params_default(threads);
    pool_params.paused = true;  // woken by the first decode
    session->pool = ggml_threadpool_new(&pool_params);
    if (session->pool == nullptr) return nullptr;
    llama_context_params params = llama_context_default_params();
    params.n_ctx = kContextTokens;
    params.n_batch = kBatchTokens;
    params.n_threads = threads;
    params.n_threads_batch = threads;
    session->ctx = llama_init_from_model(model, params);
    if (session->ctx == nullptr) return nullptr;
    llama_attach_threadpool(session->ctx, session->pool, session->pool);
    return session;
  }

  const LoadedModel& model_;
  std::unique_ptr<EngineSession> session_;
  bool broken_ = false;
};

LoadedModel::LoadedModel(llama_model* model, ChatTemplateKind template_kind)
    : model_(model), template_kind_(template_kind) {}

LoadedModel::~LoadedModel() {
  idle_.reset();  // the context goes before its model
  llama_model_free(model_);
}

void init_llama_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(on_llama_log, nullptr);
    llama_backend_init();
  });
}

Result<std::shared_ptr<LoadedModel>> load_embedded_model(const std::filesystem::path& path, std::uint32_t n_gpu_layers,
                                                         ChatTemplateKind template_kind) {
  init_llama_backend();
  std::lock_guard serial(load_mutex());

  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = static_cast<int32_t>(std::min<std::uint32_t>(n_gpu_layers, INT32_MAX));

  std::vector<std::string> errors;
  load_errors = &errors;
  llama_model* model = nullptr;
  try {
    model = llama_model_load_from_file(path.c_str(), params);
  } catch (const std::exception& e) {
    errors.insert(errors.begin(), e.what());
  }
  load_errors = nullptr;

  if (model == nullptr) {
    const std::string cause = errors.empty() ? "llama.cpp nannte keinen Grund" : trimmed(errors.front());
    return std::unexpected(Error(ErrorCode::model_file_load_failed, {path.string()}).with_cause(cause));
  }
  return std::make_shared<LoadedModel>(model, template_kind);
}

Result<std::future<Result<std::shared_ptr<LoadedModel>>>> load_embedded_model_job(
    BlockingPool& pool, std::filesystem::path path, std::uint32_t n_gpu_layers, ChatTemplateKind template_kind) {
  return pool.submit([path = std::move(path), n_gpu_layers, template_kind] {
    return load_embedded_model(path, n_gpu_layers, template_kind);
  });
}

Result<std::vector<std::int32_t>> tokenize_prompt(const LoadedModel& model, std::string_view prompt) {
  if (prompt.find('\0') != std::string_view::npos) {
    return std::unexpected(Error(ErrorCode::model_tokenize_failed).with_cause(Error(ErrorCode::prompt_has_nul)));
  }
  if (prompt.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(Error(ErrorCode::model_tokenize_failed).with_cause(Error(ErrorCode::prompt_too_large)));
  }
  const llama_vocab* vocab = llama_model_get_vocab(model.model());
  const auto length = static_cast<int32_t>(prompt.size());
  try {
    std::vector<llama_token> tokens(prompt.size() / 2 + 16);
    int32_t n = llama_tokenize(vocab, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true,
                               true);
    if (n < 0 && n != INT32_MIN) {
      tokens.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(vocab, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
    }
    if (n < 0) return std::unexpected(Error(ErrorCode::model_tokenize_failed).with_cause(Error(ErrorCode::prompt_too_many_tokens)));
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorCode::model_tokenize_failed).with_cause(e.what()));
  }
}

Error prompt_too_long(std::size_t prompt_tokens, std::size_t context_tokens) {
  return Error(ErrorCode::model_prompt_too_long,
               {std::to_string(prompt_tokens + kMaxNewTokens), std::to_string(context_tokens)});
}

Result<std::string> generate_text(const LoadedModel& model, std::string_view prompt, const StopToken& stop,
                                  int threads) {
  auto tokens = tokenize_prompt(model, prompt);
  if (!tokens) return std::unexpected(tokens.error());
  return generate_from_tokens(model, *tokens, stop, threads);
}

Result<std::string> generate_from_tokens(const LoadedModel& model, const std::vector<std::int32_t>& tokens,
                                         const StopToken& stop, int threads) {
  SessionLease session(model, threads);
  llama_context* ctx = session.ctx();
  if (ctx == nullptr) return fail(ErrorCode::model_context_failed);

  const std::size_t context = llama_n_ctx(ctx);
  if (context < tokens.size() + kMaxNewTokens) return std::unexpected(prompt_too_long(tokens.size(), context));
  if (tokens.empty()) return std::unexpected(Error(ErrorCode::model_tokenize_failed).with_cause(Error(ErrorCode::prompt_no_tokens)));

  Generation g;
  g.batch = llama_batch_init(static_cast<int32_t>(std::max<std::size_t>(tokens.size(), kMinPromptBatch)), 0, 1);
  g.batch_made = true;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    add_token(g.batch, tokens[i], static_cast<llama_pos>(i), i + 1 == tokens.size());
  }
  if (stop.stop_requested()) return fail(ErrorCode::model_generation_stopped);
  // A failed decode may leave the context half written: it is not kept.
  const auto decode_or_drop = [&] {
    auto decoded = decode(ctx, g.batch);
    if (!decoded) session.mark_broken();
    return decoded;
  };
  if (auto decoded = decode_or_drop(); !decoded) return std::unexpected(decoded.error());

  g.chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(g.chain, llama_sampler_init_dist(kSamplerSeed));
  llama_sampler_chain_add(g.chain, llama_sampler_init_greedy());

  const llama_vocab* vocab = llama_model_get_vocab(model.model());
  std::string text;
  Utf8Stream utf8;
  for (std::uint32_t n = 0; n < kMaxNewTokens; ++n) {
    if (stop.stop_requested()) return fail(ErrorCode::model_generation_stopped);
    // Sampling also lets the chain accept the token.
    const llama_token token = llama_sampler_sample(g.chain, ctx, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    auto piece = token_piece(vocab, token);
    if (!piece) return std::unexpected(piece.error());
    text += utf8.push(*piece);
    if (n + 1 == kMaxNewTokens) break;  // no token follows: nothing to decode
    g.batch.n_tokens = 0;
    add_token(g.batch, token, static_cast<llama_pos>(tokens.size() + n), true);
    if (auto decoded = decode_or_drop(); !decoded) return std::unexpected(decoded.error());
  }
  text += utf8.finish();
  return text;
}

}  // namespace bjw
