// The backup file reader. Cost parameters within the accepted ranges are
// replaced by the cheapest (m=8 KiB, t=1, p=1) so every input runs fast; costs
// out of range are kept, to reach their refusal. Small inputs are also sealed
// and opened again, to reach the authenticated path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/backup_file.h"

namespace {
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t get_u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  if (file.size() >= 20 &&
      bjw::kdf_params_in_range({get_u32(file, 8), get_u32(file, 12), get_u32(file, 16)})) {
    put_u32(file, 8, 8);
    put_u32(file, 12, 1);
    put_u32(file, 16, 1);
  }
  (void)bjw::is_encrypted_backup(file);
  (void)bjw::decrypt_backup(file, "fuzz-passphrase");
  if (size < 4096) {
    std::string_view payload(reinterpret_cast<const char*>(data), size);
    auto sealed = bjw::encrypt_backup_with_params(payload, "fuzz-passphrase", {8, 1, 1});
    if (!sealed) __builtin_trap();
    auto opened = bjw::decrypt_backup(*sealed, "fuzz-passphrase");
    if (!opened || opened->view() != payload) __builtin_trap();
  }
  return 0;
}
