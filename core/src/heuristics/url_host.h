#pragma once
// The host of an absolute URL, parsed and serialised as the WHATWG URL
// Standard does (no base URL), which is the host the browser opens: tabs and
// line breaks anywhere and C0 controls or blanks at both ends dropped,
// backslashes read as slashes in special schemes, userinfo skipped, an invalid
// port a parse failure; domains of special schemes percent-decoded, mapped to
// ASCII with IDNA UTS-46 (lower case, Punycode, Bidi and joiner rules; ASCII
// domains only lower-cased) and read as IPv4 when they end in a number, in
// every number form ("0x7f.1", "2130706433", "0177.0.0.1" -> "127.0.0.1");
// IPv6 in brackets, compressed; hosts of other schemes kept as written with
// non-ASCII bytes percent-encoded.
//
// Pure and thread-safe (the IDNA mapper is opened once and shared read-only).
// Work is linear in the input's length.
#include <optional>
#include <string>
#include <string_view>

namespace bjw {

enum class UrlHostKind {
  empty,   // no host, or an empty one ("mailto:a@b", "file:///x")
  domain,  // a domain of a special scheme, in ASCII
  ipv4,    // dotted decimal, "127.0.0.1"
  ipv6,    // in brackets, "[::1]"
  opaque,  // the host of another scheme, as written
};

struct UrlHost {
  std::string scheme;  // lower case, without the colon
  std::string host;    // serialised as above
  UrlHostKind kind = UrlHostKind::empty;
};

// None when the URL does not parse (no scheme, bad host or port, ...).
std::optional<UrlHost> read_url_host(std::string_view url);

// Only the host: the empty text when the URL parses without a host or with an
// empty one.
// Example: url_host("HTTP://user@B\xC3\xBCcher.example:80/x") == "xn--bcher-kva.example".
std::optional<std::string> url_host(std::string_view url);

// True when the URL parses and its host is an IPv4 or IPv6 address as the
// browser opens it ("http://0x7f.1/", "http://[::1]/"); false for domains,
// other schemes' hosts and URLs that do not parse.
bool url_host_is_ip(std::string_view url);

// `s` with every "%" and two hex digits replaced by that byte; any other "%"
// kept (the URL Standard's percent-decode).
std::string percent_decoded(std::string_view s);

}  // namespace bjw
