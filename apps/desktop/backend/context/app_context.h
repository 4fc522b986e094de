#pragma once
// The program's built-in configuration: identity, version, the window icon, the
// updater's endpoint and key (build settings), and the rules the shell applies to the
// page's calls of its own operations (the opener's URL scope and the grant).
#include <cstdint>
#include <span>
#include <string_view>

namespace bjw::context {

inline constexpr std::string_view kProductName = "BrenviaJunkwarden";
inline constexpr std::string_view kVersionText = "1.10.13";
inline constexpr std::string_view kIdentifier = "com.quenmoor.brenviajunkwarden";
inline constexpr std::string_view kPackageName = "brenvia-junkwarden-windows";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kStartPage = "index.html";

struct SemVer {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal parts and no leading zeros; nothing else is accepted.
bool parse_semver(std::string_view text, SemVer& out);

// The program's version; the constant is checked at start, a bad one aborts.
SemVer app_version();

// Updater settings from the build (BJW_UPDATE_ENDPOINT, BJW_UPDATE_PUBKEY).
std::string_view update_endpoint();
std::string_view update_pubkey();

// 32 x 32 RGBA, 8 bits per channel: 4,096 bytes.
std::span<const unsigned char> window_icon_rgba();

// The opener's URL scope: true only for mailto:, tel:, http:// and https:// URLs
// (scheme compared without regard to case). Files, scripts, ftp and custom schemes fail.
bool url_scope_allows(std::string_view url);

// Whether the page of the main window may call a shell operation, named "area:operation"
// (for example "opener:open_url", "window:set_size"). Nothing that changes a window or
// the start at log-in is granted; the program's own commands are not subject to it.
bool page_grant_allows(std::string_view window_label, std::string_view operation);

}  // namespace bjw::context
