#pragma once
// The server interface of the stage-2 check on the real client: each call is
// the operation of lemonade_ops.h, and finding the server again runs discovery
// and the start with the given settings. Thread-safe.
#include <optional>
#include <string>
#include <string_view>

#include "llm/server/lemonade_api.h"
#include "llm/server/lemonade_discovery.h"

namespace bjw {

class LemonadeHttpApi final : public LemonadeApi {
 public:
  explicit LemonadeHttpApi(LemonadeDiscovery discovery) : discovery_(std::move(discovery)) {}

  Result<LemonadeHealth> check_lemonade_health(const LemonadeClient& client, const StopToken& stop) override;
  // No server found: lemonade_unreachable.
  Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured_url,
                                                 const StopToken& stop) override;
  Result<void> load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                   const std::optional<std::string>& backend, const StopToken& stop) override;
  Result<std::string> lemonade_chat_completion(const LemonadeClient& client, const std::string& model,
                                               std::string_view system_prompt, std::string_view user_prompt,
                                               const StopToken& stop) override;

 private:
  const LemonadeDiscovery discovery_;
};

}  // namespace bjw
