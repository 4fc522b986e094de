#pragma once
// The chat templates that wrap the stage-2 prompt for an in-process model.
// Pure functions; every thread may call them.
#include <string>
#include <string_view>

#include "llm/engine/chat_template_kind.h"

namespace bjw {

// The system and user prompt in the turns of `kind`, ending with the opened
// assistant turn. No begin-of-text marker: the tokeniser adds the model's own.
std::string wrap_chat_prompt(ChatTemplateKind kind, std::string_view system_prompt, std::string_view user_prompt);

}  // namespace bjw
