/*
 * Runs a stage-2 check from engine to verdict. The kind of engine decides the path: the embedded
 * one hands a job to the pool and waits for it, the server one goes through the readiness steps
 * under the request lock, then builds the prompt and sends the chat request. Both paths end in an
 * answer text, which one shared parser reads. A stop noticed while waiting leaves as an exception,
 * engine trouble as an error, and an unreadable answer as an empty optional that `run_stage2`
 * turns into Nothing.
 */
#include "llm/stage2.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "llm/engine/embedded_inference.h"
#include "llm/prompt/prompt.h"
#include "runtime/module_log.h"

namespace bjw {
namespace {

Result<std::string> embedded_answer(const Stage2Engine::Embedded& engine, const std::vector<ScanFinding>& findings,
                                    const MailMessage& message, const SenderTrustContext& trust_context,
                                    Lang language, BlockingPool& pool, const StopToken& stop) {
  EmbeddedInference job{engine.model, message, findings, trust_context, language, stop};
  // The closure owns the job, because a stop can end this function while the pool still has it
  // queued or running.
  auto future = pool.submit([job = std::move(job)] { return run_embedded_inference(job); });
  if (!future) return std::unexpected(future.error());
  // Waits before `get`, which cannot react to a stop; a wait cut short throws here and leaves the
  // future unread.
  if (!wait_ready(*future, stop)) stop.throw_if_stopped();
  Result<std::string> text;
  try {
    text = future->get();
  } catch (const std::exception& e) {  // the job ended abnormally or was dropped
    return fail(e.what());
  }
  if (!text) stop.throw_if_stopped();  // a generation cut short by the stop abandons the check
  return text;
}

// Health check, finding the server again, model load: under the request lock.
Result<void> make_server_ready(const Stage2Engine::Lemonade& engine, LemonadeApi& api, const StopToken& stop) {
  // Held until this function returns, so the chat request that follows runs outside it. Giving up
  // the wait throws rather than going on without the lock.
  StopLock ready(*engine.request_lock, stop);
  if (!ready) stop.throw_if_stopped();
  auto health = api.check_lemonade_health(engine.client, stop);
  if (!health) {
    const Error first = health.error();
    auto found = api.ensure_lemonade_running(std::nullopt, stop);
    // The client keeps its address, so a server found elsewhere, say on another port, would not
    // receive this check's requests. It counts as not found, and the error from before the search
    // is reported.
    if (!found || found->base_url != engine.client.base_url) return std::unexpected(first);
    health = api.check_lemonade_health(engine.client, stop);
    if (!health) return std::unexpected(health.error());
  }
  // `health` comes from whichever health check succeeded last. A check that waited for the lock
  // behind another on the same engine will usually find the model loaded and skip the load.
  if (health->model_loaded != engine.model) {
    if (auto loaded = api.load_lemonade_model(engine.client, engine.model, engine.backend, stop); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  return {};
}

Result<std::string> server_answer(const Stage2Engine::Lemonade& engine, const std::vector<ScanFinding>& findings,
                                  const MailMessage& message, const SenderTrustContext& trust_context, Lang language,
                                  LemonadeApi& api, const StopToken& stop) {
  // A request cut short by the stop abandons the check rather than failing it.
  if (auto ready = make_server_ready(engine, api, stop); !ready) {
    stop.throw_if_stopped();
    return std::unexpected(ready.error());
  }
  const Stage2Prompt prompt = build_stage2_prompt(message, findings, trust_context, language);
  auto answer = api.lemonade_chat_completion(engine.client, engine.model, prompt.system, prompt.user, stop);
  if (!answer) {
    stop.throw_if_stopped();
    return std::unexpected(answer.error());
  }
  return strip_think_blocks(*answer);
}

}  // namespace

Result<std::optional<Stage2Verdict>> run_stage2_checked(const std::vector<ScanFinding>& findings,
                                                        const std::shared_ptr<const Stage2Engine>& engine,
                                                        const MailMessage& message,
                                                        const SenderTrustContext& trust_context, Lang language,
                                                        const Stage2Services& services, const StopToken& stop) {
  // `if constexpr` compiles just the matching branch for each engine type; with a plain `if` both
  // calls would have to accept both types. `engine` is dereferenced without a test and must not be
  // null.
  const auto answer = std::visit(
      [&](const auto& kind) -> Result<std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, Stage2Engine::Embedded>) {
          return embedded_answer(kind, findings, message, trust_context, language, services.pool, stop);
        } else {
          return server_answer(kind, findings, message, trust_context, language, services.lemonade, stop);
        }
      },
      engine->kind);
  if (!answer) return std::unexpected(answer.error());

  auto verdict = parse_stage2_answer(*answer);
  if (!verdict) {
    // The engine did answer, so this counts as a success without a verdict, not as an error.
    module_logger(kStage2LogTarget)->warn("Stufe-2-Antwort nicht auswertbar, wird verworfen: {}", verdict.error().message);
    return std::optional<Stage2Verdict>{};
  }
  return std::optional<Stage2Verdict>{std::move(*verdict)};
}

Result<Stage2Verdict> run_stage2(const std::vector<ScanFinding>& findings,
                                 const std::shared_ptr<const Stage2Engine>& engine, const MailMessage& message,
                                 const SenderTrustContext& trust_context, Lang language,
                                 const Stage2Services& services, const StopToken& stop) {
  auto verdict = run_stage2_checked(findings, engine, message, trust_context, language, services, stop);
  if (!verdict) return std::unexpected(verdict.error());
  // The outer result holds a value here; just the inner optional may be empty.
  return verdict->value_or(Stage2Verdict{Stage2Verdict::Nothing{}});
}

}  // namespace bjw
