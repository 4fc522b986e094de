// Built-in configuration: version, URL scope, grant and the page asset table.
#include "context/app_context.h"
#include "context/page_assets.h"
#include "test_places.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace bjw::context {
namespace {

TEST(AppContext, VersionParsesAsSemver) {
  EXPECT_EQ(app_version(), (SemVer{1, 10, 13}));
  struct Row { const char* text; bool ok; };
  for (const Row& r : {Row{"1.10.13", true}, Row{"0.0.0", true}, Row{"1.10", false}, Row{"1.10.13.1", false},
                       Row{"01.1.1", false}, Row{"1.x.3", false}, Row{"", false}, Row{"1.2.-3", false}}) {
    SCOPED_TRACE(r.text);
    SemVer v;
    EXPECT_EQ(parse_semver(r.text, v), r.ok);
  }
  SemVer a, b;
  ASSERT_TRUE(parse_semver("1.9.99", a));
  ASSERT_TRUE(parse_semver("1.10.0", b));
  EXPECT_LT(a, b);
}

TEST(AppContext, UrlScopeAdmitsOnlyMailTelAndWeb) {
  struct Row { const char* url; bool allowed; };
  for (const Row& r : {Row{"https://example.org/a?b", true}, Row{"http://example.org", true},
                       Row{"HTTPS://EXAMPLE.ORG", true}, Row{"mailto:a@example.org", true}, Row{"tel:+49301234", true},
                       Row{"file:///etc/passwd", false}, Row{"javascript:alert(1)", false}, Row{"JavaScript:x", false},
                       Row{"ftp://example.org", false}, Row{"data:text/html,x", false}, Row{" https://x", false},
                       Row{"https:", false}, Row{"httpsx://x", false}, Row{"ms-settings:taskbar", false},
                       Row{"", false}}) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(url_scope_allows(r.url), r.allowed);
  }
}

TEST(AppContext, GrantRefusesWindowChangesAndAutostart) {
  for (const char* op : {"opener:open_url", "dialog:save", "dialog:open", "dialog:message", "event:listen",
                         "updater:check", "window:size"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(page_grant_allows("main", op));
    EXPECT_FALSE(page_grant_allows("other", op));
  }
  for (const char* op : {"window:set_size", "window:set_position", "window:hide", "window:close", "window:show",
                         "window:set_focus", "webview:create", "opener:open_path", "autostart:enable",
                         "autostart:disable"}) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(page_grant_allows("main", op));
  }
}

TEST(AppContext, WindowIconIs32By32Rgba) {
  EXPECT_EQ(window_icon_rgba().size(), 4096u);
  // Empty unless the build sets it; then an https URL of the manifest.
  if (!update_endpoint().empty()) {
    EXPECT_TRUE(update_endpoint().starts_with("https://"));
    EXPECT_TRUE(update_endpoint().ends_with("/brenviajunkwarden/updates/latest.json"));
  }
}

std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(bjw::places::source_dir) + "/apps/desktop/src" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, TableHoldsThePageFilesExactly) {
  struct Row { const char* path; const char* mime; };
  for (const Row& r : {Row{"/index.html", "text/html; charset=utf-8"}, Row{"/app.js", "text/javascript; charset=utf-8"},
                       Row{"/i18n.js", "text/javascript; charset=utf-8"}, Row{"/styles.css", "text/css; charset=utf-8"},
                       Row{"/release-notes.json", "application/json"}, Row{"/assets/logo.png", "image/png"},
                       Row{"/bridge.js", "text/javascript; charset=utf-8"},
                       Row{"/views/updates.js", "text/javascript; charset=utf-8"}}) {
    SCOPED_TRACE(r.path);
    auto asset = find_page_asset(r.path);
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(asset->mime, r.mime);
    EXPECT_EQ(asset->bytes, read_source(r.path));
  }
  for (const char* path : {"/", "", "index.html", "/INDEX.HTML", "/index.html?x=1", "/../index.html",
                           "/assets/", "/assets/logo.PNG", "/views/../app.js", "/nothing.js"}) {
    SCOPED_TRACE(path);
    auto asset = find_page_asset(path);
    ASSERT_FALSE(asset.has_value());
    EXPECT_EQ(asset.error(), "nicht gefunden");
  }
}

TEST(PageAssets, LogoIsA1254SquareRgbPng) {
  auto logo = find_page_asset("/assets/logo.png");
  ASSERT_TRUE(logo.has_value());
  const std::string& b = logo->bytes;
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  };
  EXPECT_EQ(be32(16), 1254u);
  EXPECT_EQ(be32(20), 1254u);
  EXPECT_EQ(uint8_t(b[24]), 8);  // bit depth
  EXPECT_EQ(uint8_t(b[25]), 2);  // RGB without alpha
}

}  // namespace
}  // namespace bjw::context
