// The reader of backup_location.json; what it reads is written again in the
// file form and must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/backup_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto location = bjw::read_backup_location(text);
  if (location) {
    auto again = bjw::read_backup_location(bjw::backup_location_text(*location));
    if (!again || *again != *location) __builtin_trap();
  }
  return 0;
}
