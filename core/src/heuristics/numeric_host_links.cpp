#include "heuristics/numeric_host_links.h"

#include "heuristics/url_host.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::size_t kMaxTextLinks = 50;

// Where a URL written in plain text ends: at white space, a quote or an angle
// bracket, as mail programs cut it when they make it a link.
bool ends_written_url(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Where the "http" or "https" before the "://" at `sep` begins, or npos for another scheme.
std::size_t web_scheme_start(std::string_view text, std::size_t sep) {
  for (const std::size_t length : {std::size_t{5}, std::size_t{4}}) {
    if (sep < length) continue;
    const std::size_t start = sep - length;
    if (!equals_ignore_ascii_case(text.substr(start, length), length == 5 ? "https" : "http")) continue;
    const auto before = start == 0 ? ' ' : static_cast<unsigned char>(text[start - 1]);
    const bool letter = (before | 0x20) >= 'a' && (before | 0x20) <= 'z';
    if (!letter) return start;  // "xhttp://" is another scheme
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> numeric_link_host(std::string_view href) {
  href = trim(href);
  const auto read = read_url_host(href.starts_with("//") ? "https:" + std::string(href) : std::string(href));
  if (!read || (read->kind != UrlHostKind::ipv4 && read->kind != UrlHostKind::ipv6)) return std::nullopt;
  return read->host;
}

std::optional<std::string> first_numeric_text_link_host(std::string_view text) {
  std::size_t examined = 0;
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos && examined < kMaxTextLinks;
       sep = text.find("://", sep + 3)) {
    const std::size_t start = web_scheme_start(text, sep);
    if (start == std::string_view::npos) continue;
    ++examined;
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_written_url(text[end])) ++end;
    std::string_view written = text.substr(start, end - start);
    // Punctuation after an address belongs to the sentence ("]" closes an IPv6 host).
    while (!written.empty() && std::string_view(".,;:!?)").find(written.back()) != std::string_view::npos)
      written.remove_suffix(1);
    if (auto host = numeric_link_host(written)) return host;
    sep = end > sep + 3 ? end - 3 : sep;
  }
  return std::nullopt;
}

}  // namespace bjw
