/*
 * Passes each interface call on to the free function of the same name. The bjw:: prefix is
 * essential: without it the name would find the member itself, which would then call itself.
 */
#include "llm/server/lemonade_http_api.h"

#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_ops.h"

namespace bjw {

Result<LemonadeHealth> LemonadeHttpApi::check_lemonade_health(const LemonadeClient& client, const StopToken& stop) {
  return bjw::check_lemonade_health(client, stop);
}

Result<LemonadeClient> LemonadeHttpApi::ensure_lemonade_running(const std::optional<std::string>& configured_url,
                                                                const StopToken& stop) {
  // discovery_ is const, but its memory is reached through a pointer, so the address and start
  // time recorded here carry over to later calls.
  auto client = bjw::ensure_lemonade_running(configured_url, stop, discovery_);
  // An empty result has many causes, such as a stop request, a missing executable or a start too
  // recent; all of them become this one error.
  if (!client) return fail(ErrorCode::lemonade_unreachable);
  return std::move(*client);
}

Result<void> LemonadeHttpApi::load_lemonade_model(const LemonadeClient& client, const std::string& model,
                                                  const std::optional<std::string>& backend, const StopToken& stop) {
  return bjw::load_lemonade_model(client, model, backend, stop);
}

Result<std::string> LemonadeHttpApi::lemonade_chat_completion(const LemonadeClient& client, const std::string& model,
                                                              std::string_view system_prompt,
                                                              std::string_view user_prompt, const StopToken& stop) {
  return bjw::lemonade_chat_completion(client, model, system_prompt, user_prompt, stop);
}

}  // namespace bjw
