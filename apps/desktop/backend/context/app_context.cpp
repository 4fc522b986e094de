/*
 * Answers questions about the built-in configuration from constants, build macros and fixed
 * tables. The version text goes through the strict parser once and the result is kept; the URL and
 * grant checks are plain lookups that compare text and change nothing. No function needs another
 * to be called first.
 */
#include "context/app_context.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#ifndef BJW_UPDATE_ENDPOINT
#define BJW_UPDATE_ENDPOINT ""
#endif
#ifndef BJW_UPDATE_PUBKEY
#define BJW_UPDATE_PUBKEY ""
#endif

namespace bjw::context {

namespace {
#include "window_icon_data.inc"

bool parse_part(std::string_view s, std::uint32_t& out) {
  // A lone "0" passes, "01" and an empty part do not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end check refuses trailing characters such as "10x", and a number beyond 32 bits, such as
  // 4294967296, comes back as an error.
  return ec == std::errc{} && p == s.data() + s.size();
}

// Only the characters of `s` are lowered, so `prefix` must be given in lower case. The cast is
// needed because tolower is undefined for negative char values.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(b)) == a;
         });
}
}  // namespace

bool parse_semver(std::string_view text, SemVer& out) {
  const auto a = text.find('.');
  if (a == std::string_view::npos) return false;
  const auto b = text.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  SemVer v;
  if (!parse_part(text.substr(0, a), v.major) || !parse_part(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_part(text.substr(b + 1), v.patch)) {
    return false;
  }
  // Written only after all three parts parsed; on failure the caller's value stays as it was.
  out = v;
  return true;
}

SemVer app_version() {
  static const SemVer v = [] {
    SemVer parsed;
    if (!parse_semver(kVersionText, parsed)) std::abort();  // a constant: a programming error
    return parsed;
  }();
  return v;
}

std::string_view update_endpoint() { return BJW_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return BJW_UPDATE_PUBKEY; }

std::span<const unsigned char> window_icon_rgba() { return kWindowIcon; }

bool url_scope_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kScope{"mailto:", "tel:", "http://", "https://"};
  return std::any_of(kScope.begin(), kScope.end(), [&](std::string_view p) { return starts_with_nocase(url, p); });
}

// Names must match in full and in case; there is no wildcard for an area, so "window:size" is
// granted and "window:set_size" is not. Keep each array size equal to its number of names: a spare
// slot would be an empty view and would grant an empty operation name.
bool page_grant_allows(std::string_view window_label, std::string_view operation) {
  // Only the queries and objects of the core areas, the opener, dialogs and updater.
  static constexpr std::array<std::string_view, 24> kGranted{
      "path:resolve", "event:listen", "event:unlisten", "event:emit", "event:emit_to",
      "window:position", "window:size", "window:state", "window:monitors", "webview:position",
      "webview:size", "app:name", "app:version", "image:new", "resources:close", "menu:new",
      "tray:new", "opener:open_url", "opener:reveal_item_in_dir", "dialog:message", "dialog:open",
      "dialog:save", "updater:check", "updater:download_and_install"};
  static constexpr std::array<std::string_view, 2> kUpdater{"updater:download", "updater:install"};
  if (window_label != kMainWindowLabel) return false;
  return std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end() ||
         std::find(kUpdater.begin(), kUpdater.end(), operation) != kUpdater.end();
}

}  // namespace bjw::context
