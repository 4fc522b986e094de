// The settings-file reader on arbitrary text: never crashes, and whatever it
// accepts writes back, reads back equal and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/settings_toml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = bjw::parse_stored_config(text);
  if (!config) return 0;
  auto written = bjw::stored_config_to_toml(*config);
  if (!written) std::abort();
  auto again = bjw::parse_stored_config(*written);
  if (!again || !(*again == *config)) std::abort();
  auto rewritten = bjw::stored_config_to_toml(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
