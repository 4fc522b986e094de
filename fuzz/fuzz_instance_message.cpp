// The message a second start sends to the running instance, as any local
// process of the same user could send it: decoded, and what decodes is
// encoded again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto message = bjw::decode_instance_message(input);
  if (message && bjw::encode_instance_message(message->cwd, message->args) != input) std::abort();
  return 0;
}
