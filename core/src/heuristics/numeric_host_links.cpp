#include "heuristics/numeric_host_links.h"

#include "heuristics/html_links.h"
#include "heuristics/url_host.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::size_t kMaxNumericLinks = 50;

// Where a URL written in plain text ends: at white space, a quote or an angle
// bracket, as mail programs cut it when they make it a link.
bool ends_written_url(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// The position of the next "http://" or "https://" at or after `from` (ASCII case ignored).
std::size_t next_web_url(std::string_view lowered, std::size_t from) {
  for (std::size_t at = lowered.find("http", from); at != std::string_view::npos; at = lowered.find("http", at + 4)) {
    const std::string_view rest = lowered.substr(at + 4);
    if (rest.starts_with("://") || rest.starts_with("s://")) return at;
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

std::optional<std::string> first_numeric_link_host(const MailMessage& message) {
  std::optional<std::string> found;
  if (message.body_html) {
    std::size_t examined = 0;
    for_each_html_link(*message.body_html, [&](const HtmlLink& link) {
      found = numeric_link_host(link.href);
      return !found && ++examined < kMaxNumericLinks;
    });
    if (found) return found;
  }
  const std::string_view text = message.body_text;
  const std::string lowered = ascii_lower(text);
  std::size_t examined = 0;
  for (std::size_t at = next_web_url(lowered, 0); at != std::string_view::npos && examined < kMaxNumericLinks;
       ++examined) {
    std::size_t end = at;
    while (end < text.size() && !ends_written_url(text[end])) ++end;
    std::string_view written = text.substr(at, end - at);
    // Punctuation after an address belongs to the sentence ("]" closes an IPv6 host).
    while (!written.empty() && std::string_view(".,;:!?)").find(written.back()) != std::string_view::npos)
      written.remove_suffix(1);
    if (auto host = numeric_link_host(written)) return host;
    at = next_web_url(lowered, end);
  }
  return std::nullopt;
}

}  // namespace bjw
