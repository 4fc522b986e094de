#include "heuristics/url_host.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

struct HostRow {
  std::string url;
  std::optional<std::string> host;  // none: parse failure
};

TEST(UrlHost, SerialisesHostsAsTheUrlStandard) {
  const std::vector<HostRow> rows = {
      {"http://example.com/", "example.com"},
      {"HTTP://User:Pw@EXAMPLE.com:80/x", "example.com"},
      {"http://a@evil.test@example.com/", "example.com"},
      {"http:\\\\example.com\\path", "example.com"},
      {"https:example.com", "example.com"},
      {" \t http://exa\tm\nple.com/ \x01", "example.com"},
      {"http://example.com\\@evil.test/", "example.com"},
      {"http://example.com?@evil.test", "example.com"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1./", "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://1.2.3.256/", std::nullopt},
      {"http://08/", std::nullopt},
      {"http://foo.09/", std::nullopt},
      {"http://1.2.3.foo/", "1.2.3.foo"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[::1/", std::nullopt},
      {"http://B\xC3\xBC" "cher.example/", "xn--bcher-kva.example"},
      {"http://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
      {"http://\xEF\xBD\x85xample\xE3\x80\x82" "com/", "example.com"},  // fullwidth e, ideographic full stop
      {"http://\xC2\xAD/", std::nullopt},                                   // maps to nothing
      {"https://xn--a.com/login", "xn--a.com"},          // ASCII: kept, as the browser opens it
      {"https://XN--S5A.com/", "xn--s5a.com"},
      {"https://\xE1\xBA\x9E.com/", "xn--zca.com"},       // capital sharp s maps to sharp s
      {"https://\xD9\x8A" "a/", std::nullopt},              // Bidi rule: right-to-left then Latin
      {"http://exa%2Emple.com/", "exa.mple.com"},
      {"http://exa%2fmple.com/", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"http://exa%mple.com/", std::nullopt},
      {"https://example.com:65535/", "example.com"},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:8a/", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://user@/", std::nullopt},
      {"http:///", std::nullopt},
      {"example.com", std::nullopt},
      {"//example.com/", std::nullopt},
      {"mailto:someone@example.com", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"file://LOCALHOST/x", ""},
      {"file://server/share", "server"},
      {"foo://EXAMPLE.com/", "EXAMPLE.com"},
      {"foo://b\xC3\xBC/", "b%C3%BC"},
      {"foo://exa^mple/", std::nullopt},
      {"foo:///path", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(url_host(row.url), row.host);
  }
}

TEST(UrlHost, TellsAddressesFromDomains) {
  struct KindRow {
    std::string url;
    UrlHostKind kind;
  };
  const std::vector<KindRow> rows = {
      {"http://0x7f.1/", UrlHostKind::ipv4},        {"http://2130706433/", UrlHostKind::ipv4},
      {"http://0177.0.0.1/", UrlHostKind::ipv4},    {"http://0x7f.0.0.1./", UrlHostKind::ipv4},
      {"http://%31%32%37.1/", UrlHostKind::ipv4},   {"http://\xEF\xBC\x91.2.3.4/", UrlHostKind::ipv4},
      {"http://[::1]/", UrlHostKind::ipv6},         {"http://example.com/", UrlHostKind::domain},
      {"http://1.2.3.foo/", UrlHostKind::domain},   {"foo://1.2.3.4/", UrlHostKind::opaque},
      {"mailto:a@1.2.3.4", UrlHostKind::empty},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const auto host = read_url_host(row.url);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->kind, row.kind);
    EXPECT_EQ(url_host_is_ip(row.url), row.kind == UrlHostKind::ipv4 || row.kind == UrlHostKind::ipv6);
  }
  EXPECT_EQ(read_url_host("HTTPS://example.com/")->scheme, "https");
  EXPECT_EQ(read_url_host("mailto:a@b.example")->scheme, "mailto");
  EXPECT_FALSE(url_host_is_ip("http://1.2.3.256/"));
}

TEST(UrlHost, HugeHostsStayLinear) {
  const std::string ascii(1'000'000, 'a');
  EXPECT_EQ(url_host("http://" + ascii + ".com/"), ascii + ".com");
  // ICU encodes at most 1000 code points of one label as Punycode, which also
  // bounds Punycode's quadratic cost.
  std::string umlauts;
  for (int i = 0; i < 1000; ++i) umlauts += "\xC3\xBC";
  EXPECT_TRUE(url_host("http://" + umlauts + ".com/").value_or("").starts_with("xn--tdaaa"));
  EXPECT_EQ(url_host("http://" + umlauts + "\xC3\xBC.com/"), std::nullopt);
  EXPECT_EQ(url_host("http://0x" + std::string(100'000, '0') + "1/"), "0.0.0.1");
}

}  // namespace
}  // namespace bjw
