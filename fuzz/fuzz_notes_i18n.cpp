// The translated release notes reader on arbitrary bytes: never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)bjw::parse_notes_i18n(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
