// The readers of the model server's answers (health, model list, system
// information, chat) and the error text of a failed status over arbitrary
// bodies: never a crash or a hang, and every failure one of their own texts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_ops.h"

using namespace bjw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto health = read_lemonade_health(body); !health) {
    if (!health.error().message.starts_with("Lemonade-Health-Antwort nicht lesbar: ")) std::abort();
  }
  if (auto models = read_lemonade_models(body)) {
    for (const LemonadeModelEntry& e : filter_lemonade_models(std::move(*models), size % 2 == 0)) {
      if (e.labels.empty()) std::abort();  // every kept model carries "chat"
    }
  }
  if (auto info = read_lemonade_system_info(body)) {
    for (std::size_t i = 1; i < info->backends.size(); ++i) {
      if (info->backends[i - 1].name > info->backends[i].name) std::abort();
    }
    (void)check_lemonade_backend(*info, "auto");
    (void)lemonade_backend_entries(info->backends);
  }
  if (auto chat = read_lemonade_chat_answer(body); !chat) {
    const ErrorCode code = chat.error().code;
    if (code != ErrorCode::lemonade_reply_no_text && code != ErrorCode::lemonade_reply_unreadable) std::abort();
  }
  const std::string text = lemonade_http_error_text(500, body);
  if (!text.starts_with("HTTP 500 Internal Server Error ")) std::abort();
  return 0;
}
