/*
 * Parses minisign keys and signatures and verifies them in two stages. The text parsers split the
 * lines, decode the base64 and copy fixed byte ranges into structs, so the results hold no views
 * into the input. Verification starts with the key id and the global signature, which covers the
 * trusted comment, and only then looks at the content. Content comes either as a span or as a file
 * descriptor; both routes lead to the same Ed25519 check.
 */
#include "update/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace bjw {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxFileText = 64 * 1024;

// sodium_init returns 1 when the library is already initialised, so repeated calls succeed and
// only a negative value is a failure.
bool init_sodium() { return sodium_init() >= 0; }

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 cover a remainder. The 56 characters of a
  // 42-byte key get 56 / 4 * 3 + 3 = 45 bytes, later cut to `len`.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, so a line break inside the text is not skipped. With `end` passed,
  // libsodium reports success even if it stops early, hence the comparison with the end of the
  // input.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into `text`. A final newline adds no empty line, but a blank line does:
// "a\r\n\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (text.size() > kMaxFileText) return fail(ErrorCode::update_key_invalid);
  auto lines = split_lines(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 1) return fail(ErrorCode::update_key_invalid);
  auto raw = from_base64(lines.front());
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail(ErrorCode::update_key_invalid);
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> decode_public_key_setting(std::string_view base64) {
  auto text = from_base64(base64);
  if (!text) return fail(ErrorCode::update_key_invalid);
  return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto invalid = [] { return fail(ErrorCode::update_signature_invalid); };
  if (text.size() > kMaxFileText) return invalid();
  auto lines = split_lines(text);
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return invalid();
  }
  auto raw = from_base64(lines[1]);
  // 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature. The second mark
  // byte selects prehashed ('D') or legacy ('d').
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return invalid();
  MinisignSignature sig;
  if ((*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[1] != 'd') {
    return invalid();
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Stored without the prefix and line ending, because the global signature is computed over
  // exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return invalid();
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<MinisignSignature> decode_signature_setting(std::string_view base64) {
  auto text = from_base64(base64);
  if (!text) return fail(ErrorCode::update_signature_invalid);
  return parse_minisign_signature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<void> verify_minisign_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!init_sodium()) return fail(ErrorCode::update_signature_unchecked);
  // Compared before any signature, so that a different key gets its own error instead of looking
  // like a damaged signature.
  if (key.key_id != sig.key_id) return fail(ErrorCode::update_foreign_key);
  // The order matters: the 64 signature bytes come first, then the comment with nothing between
  // them.
  std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return fail(ErrorCode::update_signature_invalid);
  }
  return {};
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> bytes) {
  if (auto global = verify_minisign_global(key, sig); !global) return global;
  int rc;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The 64-byte maximum selects BLAKE2b-512; another length would give a different hash, not a
    // shortened one.
    crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes.data(), bytes.size(), key.key.data());
  }
  if (rc != 0) return fail(ErrorCode::update_signature_invalid);
  return {};
}

Result<void> verify_minisign_fd(const MinisignPublicKey& key, const MinisignSignature& sig, int fd) {
  // Checked first, so a wrong key or altered comment is reported without reading the file.
  if (auto global = verify_minisign_global(key, sig); !global) return global;
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(ErrorCode::update_file_unreadable);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (sig.prehashed) {
    // Streamed, so the file never sits in memory whole.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    off_t offset = 0;
    for (;;) {
      // pread leaves the descriptor's own position alone. Short reads are fine, since the offset
      // advances by what arrived and only 0 ends the loop.
      ssize_t n = pread(fd, buf.data(), buf.size(), offset);
      if (n < 0) return fail(ErrorCode::update_file_unreadable);
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
      offset += n;
    }
    // Fails when the file grew or shrank between fstat and the end of reading.
    if (static_cast<std::size_t>(offset) != size) return fail(ErrorCode::update_file_unreadable);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    if (crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) != 0) {
      return fail(ErrorCode::update_signature_invalid);
    }
    return {};
  }
  // Legacy signatures cover the bytes themselves: map the file.
  if (size == 0) return verify_minisign(key, sig, {});
  // mmap refuses a length of 0, which is why the empty file is handled before this.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(ErrorCode::update_file_unreadable);
  // The span points into the mapping, so the result must be complete before munmap.
  auto result = verify_minisign(key, sig, {static_cast<const unsigned char*>(map), size});
  munmap(map, size);
  return result;
}

}  // namespace bjw
