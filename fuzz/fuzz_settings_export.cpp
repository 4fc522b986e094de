// The settings export reader on arbitrary bytes: never crashes, and whatever
// it accepts writes back to a text that reads back equal and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/settings_export.h"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = bjw::parse_settings_export(std::span(data, size));
  if (!record) return 0;
  const std::string written = bjw::serialize_settings_export(*record);
  auto again = bjw::parse_settings_export(bytes_of(written));
  if (!again || !(*again == *record)) std::abort();
  if (bjw::serialize_settings_export(*again) != written) std::abort();
  return 0;
}
