#pragma once
// The host of an absolute URL, parsed and serialised as the WHATWG URL
// Standard does (no base URL): tabs and line breaks anywhere and C0 controls or
// blanks at both ends dropped, backslashes read as slashes in special schemes,
// userinfo skipped, an invalid port a parse failure; domains of special schemes
// percent-decoded, mapped to ASCII with IDNA UTS-46 (lower case, Punycode) and
// read as IPv4 when they end in a number ("0x7f.1" -> "127.0.0.1"); IPv6 in
// brackets, compressed; hosts of other schemes kept as written with non-ASCII
// bytes percent-encoded.
//
// Pure and thread-safe (the IDNA mapper is opened once and shared read-only).
// Work is linear in the input's length.
#include <optional>
#include <string>
#include <string_view>

namespace bjw {

// None when the URL does not parse (no scheme, bad host or port, ...); the empty
// text when it parses without a host or with an empty one ("mailto:a@b",
// "file:///x").
// Example: url_host("HTTP://user@B\xC3\xBCcher.example:80/x") == "xn--bcher-kva.example".
std::optional<std::string> url_host(std::string_view url);

}  // namespace bjw
