#pragma once
// The page's files, taken from apps/desktop/src/ at build time and stored Brotli-compressed
// in the program: the six named files plus the script modules they import (bridge.js and
// views/*.js). Looked up by exact path; the table never changes at run time.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace bjw::context {

struct PageAsset {
  std::string bytes;       // decompressed file content
  std::string_view mime;   // Content-Type to serve it with
};

// The file for a request path such as "/index.html"; "nicht gefunden" for any path that
// is not in the table exactly (no normalisation, no index fallback).
std::expected<PageAsset, std::string> find_page_asset(std::string_view path);

// Every path of the table, in build order.
std::span<const std::string_view> page_asset_paths();

// MIME type by file ending; "application/octet-stream" for an unknown ending.
std::string_view mime_type_for(std::string_view path);

namespace detail {
struct PackedAsset {
  const char* path;
  std::span<const unsigned char> packed;
};
extern const PackedAsset kPackedAssets[];
extern const std::size_t kPackedAssetCount;
}  // namespace detail

}  // namespace bjw::context
