// The encrypted container reader, and the data-key text from the credential
// store. The first byte chooses: even opens the rest as a container (also
// after sealing it, to reach the authenticated path), odd reads the rest as
// the stored key text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/credential_store_fake.h"
#include "storage/data_file.h"
#include "storage/data_key_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const bjw::DataKey key = [] {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(7);
    return bjw::DataKey(raw);
  }();
  if (data[0] % 2 == 0) {
    (void)bjw::decrypt_data_file(key, "findings", rest);
    if (rest.size() < 4096) {
      auto sealed = bjw::encrypt_data_file(key, "findings", rest);
      if (!sealed) __builtin_trap();
      auto opened = bjw::decrypt_data_file(key, "findings", *sealed);
      if (!opened || opened->view() != rest) __builtin_trap();
    }
  } else {
    bjw::platform::FakeCredentialStore store;
    store.put("BrenviaJunkwarden", "nbox-lgp-n3", std::string(rest));
    bjw::DataKeySource source(store);
    (void)source.data_key();
  }
  return 0;
}
