#pragma once
// Links whose host is an IP address instead of a domain: the browser opens
// "http://3405803853/", "http://0xCB00714D/", "http://0313.0000.0161.0115/" and
// "http://203.0.113.77/" alike, at 203.0.113.77 (the URL Standard's IPv4
// forms), and "http://[0:0::1]/" at [::1]. Pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace bjw {

// The address as the browser opens it when `href` (an HTML link's target;
// "//host" is read as https) leads to an IP host; none otherwise.
std::optional<std::string> numeric_link_host(std::string_view href);

// The first such address among the first 50 "http://" and "https://" addresses
// written in a plain text, each cut where a mail program ends the link it makes.
std::optional<std::string> first_numeric_text_link_host(std::string_view text);

}  // namespace bjw
