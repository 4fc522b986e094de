#pragma once
// The chat template a GGUF model expects; carried by the catalogue, guessed
// from file names and applied when a prompt is wrapped for the model.
#include <cstdint>

namespace bjw {

enum class ChatTemplateKind : std::uint8_t {
  Llama3 = 0,  // header-id turns
  ChatMl = 1,  // im_start / im_end turns; the default wherever a kind is guessed
  Gemma = 2,   // turn markers
};

}  // namespace bjw
