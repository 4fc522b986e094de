#pragma once
// The exchanges with the local model server: health, model list, system
// information, model load, pull and back-end install with their progress
// streams, and the chat request of stage 2. Each is one request with its
// fixed time-out; none retries or keeps state. Blocking and thread-safe (see
// lemonade_client.h); `stop` ends a wait early with an error.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/server/lemonade_api.h"
#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_models.h"
#include "llm/server/lemonade_progress.h"
#include "records/error.h"
#include "runtime/stop.h"

namespace bjw {

using namespace std::chrono_literals;

// The time-outs of the requests.
inline constexpr std::chrono::milliseconds kHealthTimeout = 10s;
inline constexpr std::chrono::milliseconds kModelListTimeout = 15s;
inline constexpr std::chrono::milliseconds kSystemInfoTimeout = 15s;
inline constexpr std::chrono::milliseconds kLoadTimeout = 900s;
inline constexpr std::chrono::milliseconds kPullTimeout = 3600s;
inline constexpr std::chrono::milliseconds kInstallTimeout = 900s;
inline constexpr std::chrono::milliseconds kChatTimeout = 240s;

// GET health. Fails on a status 400..599 ("Lemonade-Health-Check
// fehlgeschlagen") or a body that is no JSON ("Lemonade-Health-Antwort nicht
// lesbar"), each with its cause.
Result<LemonadeHealth> lemonade_health(const LemonadeClient& client, std::chrono::milliseconds timeout,
                                       const StopToken& stop);
Result<LemonadeHealth> check_lemonade_health(const LemonadeClient& client, const StopToken& stop);

// GET models?show_all=true, filtered for chat models (lemonade_models.h).
// Fails with the transport's failure for a status 400..599 or a body that is
// no JSON, and with "Lemonade-Modellliste nicht lesbar" when `data` is no list
// of valid entries.
Result<std::vector<LemonadeModelEntry>> fetch_lemonade_models(const LemonadeClient& client, bool npu_available,
                                                              const StopToken& stop);
// GET system-info; missing or mistyped members take their defaults.
Result<LemonadeSystemInfo> fetch_lemonade_system_info(const LemonadeClient& client, const StopToken& stop);

// POST load with ctx_size 8192, save_options false and the back end when one
// is given; the answer's body is not read.
Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                 const std::optional<std::string>& backend, const StopToken& stop);
// POST pull / install with stream true; progress records go to `progress`.
Result<void> pull_lemonade_model(const LemonadeClient& client, const std::string& model, ProgressSender progress,
                                 const StopToken& stop);
Result<void> install_lemonade_backend(const LemonadeClient& client, const std::string& backend,
                                      ProgressSender progress, const StopToken& stop);
// POST chat/completions (temperature 0, 400 tokens, thinking off); the answer's
// text without reasoning blocks.
Result<std::string> lemonade_chat_completion(const LemonadeClient& client, const std::string& model,
                                             std::string_view system_prompt, std::string_view user_prompt,
                                             const StopToken& stop);

// The answer readers on their own (for the operations, the tests and fuzzers).
Result<LemonadeHealth> read_lemonade_health(std::string_view body);
Result<std::vector<RawModel>> read_lemonade_models(std::string_view body);
Result<LemonadeSystemInfo> read_lemonade_system_info(std::string_view body);
Result<std::string> read_lemonade_chat_answer(std::string_view body);

// The request bodies, members in byte order of their names.
std::string lemonade_load_body(const std::string& model, const std::optional<std::string>& backend);
std::string lemonade_chat_body(const std::string& model, std::string_view system_prompt, std::string_view user_prompt);

}  // namespace bjw
