/*
 * Serves the page's files from a read-only table of Brotli-packed data. A lookup walks the table
 * for the exact path, unpacks that file into a new string and adds the MIME type found by its
 * ending. Unpacked content is not cached, so each successful lookup does the work again and its
 * caller owns the bytes.
 */
#include "context/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <vector>

namespace bjw::context {

namespace {

// Decompresses one packed file; the table is made by our own build, so a failure is a
// broken build and reported as an error rather than served.
std::expected<std::string, std::string> unpack(std::span<const unsigned char> packed) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (dec == nullptr) return std::unexpected(std::string("Seitendatei konnte nicht entpackt werden"));
  std::string out;
  std::array<uint8_t, 16384> buf{};
  const uint8_t* next_in = packed.data();
  size_t avail_in = packed.size();
  // Start value that lets the loop run its first pass.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder gets the whole input at once, so a request for more input means truncated data; it
  // ends the loop and counts as a failure below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buf.data();
    size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appends just what this pass produced. A file of 40,000 bytes takes three passes: 16,384,
    // 16,384 and 7,232 bytes.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(dec);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(std::string("Seitendatei konnte nicht entpackt werden"));
  }
  return out;
}

std::vector<std::string_view> build_paths() {
  std::vector<std::string_view> paths;
  for (std::size_t i = 0; i < detail::kPackedAssetCount; ++i) paths.emplace_back(detail::kPackedAssets[i].path);
  return paths;
}

}  // namespace

// Endings are compared with case, so "a.JS" gets the fallback type. The returned views point to
// literals and stay valid after `path` is gone.
std::string_view mime_type_for(std::string_view path) {
  struct Ending { std::string_view ext, mime; };
  static constexpr std::array<Ending, 6> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return t.mime;
  }
  return "application/octet-stream";
}

std::span<const std::string_view> page_asset_paths() {
  // Built on the first call and kept until the program ends, which keeps the returned span valid.
  static const std::vector<std::string_view> paths = build_paths();
  return paths;
}

std::expected<PageAsset, std::string> find_page_asset(std::string_view path) {
  for (std::size_t i = 0; i < detail::kPackedAssetCount; ++i) {
    const auto& a = detail::kPackedAssets[i];
    if (path != a.path) continue;
    auto bytes = unpack(a.packed);
    // A path that is in the table but cannot be unpacked gives the unpacking error, not "nicht
    // gefunden".
    if (!bytes) return std::unexpected(bytes.error());
    return PageAsset{std::move(*bytes), mime_type_for(path)};
  }
  return std::unexpected(std::string("nicht gefunden"));
}

}  // namespace bjw::context
