#include "storage/data_key_source.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <expected>
#include <string>

#include "text/unicode.h"

namespace bjw {
namespace {

// Hex decoding with a description of the fault that never shows the text.
std::expected<std::string, std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected("ungerade Anzahl Hexadezimalzeichen");
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) {
      sodium_memzero(out.data(), out.size());
      return std::unexpected("ungueltiges Zeichen an Stelle " + std::to_string(i));
    }
    out[i / 2] = static_cast<char>((i % 2 == 0) ? v << 4 : (out[i / 2] | v));
  }
  return out;
}

}  // namespace

Result<DataKey> DataKeySource::data_key() {
  std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  auto entry = store_.open(kCredentialService, kDataKeyUser);
  if (!entry)
    return std::unexpected(
        Error(ErrorCode::key_store_failed).with_cause(entry.error()));
  auto secret = (*entry)->read();
  if (secret) {
    auto decoded = decode_hex(trim(secret->view()));
    if (!decoded)
      return std::unexpected(
          Error(ErrorCode::data_key_damaged).with_cause(decoded.error()));
    WipedText raw(std::move(*decoded));
    if (raw.view().size() != 32) return fail(ErrorCode::data_key_length);
    std::array<std::uint8_t, 32> material{};
    std::memcpy(material.data(), raw.view().data(), 32);
    cached_.emplace(material);
    sodium_memzero(material.data(), material.size());
    return *cached_;
  }
  if (!secret.error().not_found)
    return std::unexpected(
        Error(ErrorCode::data_key_unread).with_cause(secret.error().error));
  DataKey fresh = new_data_key();
  WipedText hex(std::string(64 + 1, '\0'));
  sodium_bin2hex(hex.str().data(), hex.str().size(), fresh.data(), 32);
  hex.str().resize(64);
  if (auto w = (*entry)->write(hex.view()); !w)
    return std::unexpected(Error(ErrorCode::data_key_not_stored).with_cause(w.error()));
  cached_ = fresh;
  return fresh;
}

}  // namespace bjw
