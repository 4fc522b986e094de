#pragma once
// A model server in memory for the stage-2 road: it holds model "m" and
// answers every chat from `chat`, counting the chats and keeping each user
// prompt. Put behind an engine through FakeEngineServices::stage2_api.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "llm/server/lemonade_api.h"

namespace bjw::test {

inline const LemonadeClient kRoadServer{"http://127.0.0.1:13305", std::nullopt};
inline constexpr const char* kNothing = R"({"category": "None", "confidence": 0, "reason": "unauffaellig"})";

class ScriptedServer final : public LemonadeApi {
 public:
  std::function<Result<std::string>()> chat = [] { return Result<std::string>(kNothing); };
  std::atomic<int> chats{0};
  std::vector<std::string> prompts;  // the user prompt of every chat (on the caller's thread)

  Result<LemonadeHealth> check_lemonade_health(const LemonadeClient&, const StopToken&) override {
    return LemonadeHealth{"1.0", "m"};
  }
  Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>&, const StopToken&) override {
    return kRoadServer;
  }
  Result<void> load_lemonade_model(const LemonadeClient&, const std::string&, const std::optional<std::string>&,
                                   const StopToken&) override {
    return {};
  }
  Result<std::string> lemonade_chat_completion(const LemonadeClient&, const std::string&, std::string_view,
                                               std::string_view user, const StopToken&) override {
    prompts.emplace_back(user);
    ++chats;
    return chat();
  }
};

}  // namespace bjw::test
