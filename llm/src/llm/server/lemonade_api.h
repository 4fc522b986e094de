#pragma once
// What one stage-2 check needs of the local model server: a small interface
// that the server client implements (tests put a scripted fake behind it),
// the connection record it hands out, and the removal of reasoning blocks.
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "runtime/stop.h"

namespace bjw {

// One server address. Base URLs are compared byte for byte.
struct LemonadeClient {
  std::string base_url;                // normalised, e.g. http://127.0.0.1:13305
  std::optional<std::string> api_key;  // sent as a bearer token
  bool operator==(const LemonadeClient&) const = default;
};

struct LemonadeHealth {
  std::string version;                      // "?" when the server gives none
  std::optional<std::string> model_loaded;  // none when no model is loaded
};

// The server operations with their fixed time-outs; each also ends early when
// `stop` fires. Implementations are thread-safe: concurrent checks share one.
class LemonadeApi {
 public:
  virtual ~LemonadeApi() = default;
  // GET health, 10 s.
  virtual Result<LemonadeHealth> check_lemonade_health(const LemonadeClient& client, const StopToken& stop) = 0;
  // Finds a healthy local server (the configured address, else the usual
  // ones), starting the installed server when none answers.
  virtual Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured_url,
                                                         const StopToken& stop) = 0;
  // POST load, 900 s.
  virtual Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                           const std::optional<std::string>& backend, const StopToken& stop) = 0;
  // POST chat/completions with the system and the user message, 240 s; the
  // answer's content.
  virtual Result<std::string> lemonade_chat_completion(const LemonadeClient& client, const std::string& model,
                                                       std::string_view system_prompt, std::string_view user_prompt,
                                                       const StopToken& stop) = 0;
};

// Every block from "<think>" to "</think>" removed (an unclosed one to the
// end; tags case-sensitive), the rest trimmed of Unicode white space.
std::string strip_think_blocks(std::string_view text);

}  // namespace bjw
