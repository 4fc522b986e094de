#pragma once
// One stage-2 check: the loaded engine is asked about one message and its
// answer read as a verdict. The in-process engine generates on a blocking-pool
// thread; the server engine is made ready (reachable, the right model loaded)
// under the engine's request lock and then sent one chat request outside it,
// so concurrent checks make their readiness steps one after another while
// their chat requests may overlap.
//
//   std::shared_ptr<const Stage2Engine> engine = state.llm.read(...);  // held for the call
//   auto verdict = run_stage2(findings, engine, message, trust, lang, {pool, lemonade}, stop);
//   if (!verdict) log("Stufe-2-Pruefung fehlgeschlagen: {}", verdict.error().message);
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "llm/prompt/answer.h"
#include "llm/engine/embedded_engine.h"
#include "heuristics/sender_trust.h"
#include "llm/server/lemonade_api.h"
#include "records/error.h"
#include "records/findings.h"
#include "records/mail_message.h"
#include "runtime/blocking_pool.h"
#include "runtime/stop.h"
#include "runtime/stop_mutex.h"
#include "text/texts.h"

namespace bjw {

// The log target of the stage-2 check.
inline constexpr const char* kStage2LogTarget = "llm::stage2";

// The loaded stage-2 engine, shared by reference counting: the engine state
// keeps one reference and every running check its own.
class Stage2Engine {
 public:
  // A model running in this process.
  struct Embedded {
    std::shared_ptr<LoadedModel> model;
    bool uses_cuda = false;  // models load with 0 GPU layers
  };
  // A model on the local server.
  struct Lemonade {
    LemonadeClient client;               // used for every request of a check
    std::string model;                   // the server's id, without "lemonade:"
    std::optional<std::string> backend;  // named to the server's load
    // Serialises the readiness steps of the checks on this engine; guards no data.
    std::unique_ptr<StopMutex> request_lock = std::make_unique<StopMutex>();
  };

  explicit Stage2Engine(Embedded engine) : kind(std::move(engine)) {}
  explicit Stage2Engine(Lemonade engine) : kind(std::move(engine)) {}

  std::variant<Embedded, Lemonade> kind;
};

// What a check runs on besides the engine.
struct Stage2Services {
  BlockingPool& pool;    // in-process generation
  LemonadeApi& lemonade;  // the server engine's requests
};

// The verdict on `message`, or the error that kept the engine from answering:
// the generation's error or the pool job's failure (in process); the first
// health error when the server is down and not found again at the engine's
// address, the second one when it is found there but still unhealthy, the
// load error or the chat error (server). An answer that arrives but cannot be
// read is logged as a warning ("Stufe-2-Antwort nicht auswertbar, wird
// verworfen: {}", target llm::stage2) and gives Nothing. No retries; changes no
// state but the server's loaded model. When `stop` fires while the check waits
// (the request lock, the generation job) it throws Abandoned; a generation
// under way ends at its next token.
Result<Stage2Verdict> run_stage2(const std::vector<ScanFinding>& findings,
                                 const std::shared_ptr<const Stage2Engine>& engine, const MailMessage& message,
                                 const SenderTrustContext& trust_context, Lang language,
                                 const Stage2Services& services, const StopToken& stop);

// The same, with an answer that arrived but could not be read (logged as
// above) given as none instead of Nothing, so that a caller can tell it from
// a model that saw nothing.
Result<std::optional<Stage2Verdict>> run_stage2_checked(const std::vector<ScanFinding>& findings,
                                                        const std::shared_ptr<const Stage2Engine>& engine,
                                                        const MailMessage& message,
                                                        const SenderTrustContext& trust_context, Lang language,
                                                        const Stage2Services& services, const StopToken& stop);

}  // namespace bjw
