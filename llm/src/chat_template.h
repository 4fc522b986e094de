#pragma once
// The chat templates that wrap the stage-2 prompt for an in-process model.
// Pure functions; every thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

namespace bjw {

// The chat template a GGUF model expects; a byte, where any value other than
// 0 and 1 means the third template.
enum class ChatTemplateKind : std::uint8_t { Llama3 = 0, ChatMl = 1, Gemma = 2 };

// The system and user prompt in the turns of `kind`, ending with the opened
// assistant turn. No begin-of-text marker: the tokeniser adds the model's own.
std::string wrap_chat_prompt(ChatTemplateKind kind, std::string_view system_prompt, std::string_view user_prompt);

}  // namespace bjw
