#include "llm/engine/chat_template.h"

namespace bjw {

std::string wrap_chat_prompt(ChatTemplateKind kind, std::string_view system_prompt, std::string_view user_prompt) {
  std::string out;
  out.reserve(system_prompt.size() + user_prompt.size() + 128);
  const auto add = [&out](auto... pieces) { (out.append(pieces), ...); };
  switch (kind) {
    case ChatTemplateKind::Llama3:
      add("<|start_header_id|>system<|end_header_id|>\n\n", system_prompt,
          "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n", user_prompt,
          "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n");
      break;
    case ChatTemplateKind::ChatMl:
      add("<|im_start|>system\n", system_prompt, "<|im_end|>\n<|im_start|>user\n", user_prompt,
          "<|im_end|>\n<|im_start|>assistant\n");
      break;
    default:
      add("<|turn>system\n", system_prompt, "<turn|>\n<|turn>user\n", user_prompt, "<turn|>\n<|turn>model\n");
      break;
  }
  return out;
}

}  // namespace bjw
