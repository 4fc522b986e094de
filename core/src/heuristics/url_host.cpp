// A host-only WHATWG URL parser: Debian 12 packages no WHATWG URL library, and
// the checks need hosts exactly as browsers see them. It follows the standard's
// state machine only as far as the host and the port; paths, queries and
// fragments are never looked at.
#include "heuristics/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace bjw {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower_ascii_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values above 2^32 are clamped: they fail the range tests all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
                static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return std::string(out);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (eof() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(p))) {
          const unsigned n = static_cast<unsigned>(at(p) - '0');
          if (!v4) v4 = n;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", static_cast<unsigned>(a[i]));
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  for (unsigned char c : in) {
    if (is_forbidden_host_byte(c)) return std::nullopt;
    if (c < 0x20 || c > 0x7E) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    // CheckBidi and CheckJoiners on, nontransitional: the options of the
    // standard's domain to ASCII, and the browser's.
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &err);
    if (U_FAILURE(err) || p == nullptr) {
      std::fputs("ICU-IDNA (UTS 46) muss sich oeffnen lassen\n", stderr);
      std::abort();
    }
    return p;
  }();
  return idna;
}

// Capital sharp s: newer IDNA mapping tables map it to "ß" (which nontransitional
// processing keeps), the ICU of Debian 12 still to "ss"; the browser opens the
// former.
void map_capital_sharp_s(std::string& domain) {
  static constexpr std::string_view kCapital = "\xE1\xBA\x9E", kSmall = "\xC3\x9F";
  for (std::size_t at = domain.find(kCapital); at != std::string::npos; at = domain.find(kCapital, at))
    domain.replace(at, kCapital.size(), kSmall);
}

// UTS-46 ToASCII with CheckHyphens and VerifyDnsLength off, as URLs use it. An
// ASCII domain is only lower-cased, its "xn--" labels included, as the browser
// does: such a host opens even when its Punycode does not decode.
std::optional<std::string> domain_to_ascii(std::string domain) {
  bool ascii_only = true;
  for (unsigned char c : domain) ascii_only = ascii_only && c < 0x80;
  if (ascii_only) {
    for (char& c : domain) c = lower_ascii_char(c);
    return domain;
  }
  map_capital_sharp_s(domain);
  if (domain.size() > INT32_MAX / 4) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<UrlHost> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return UrlHost{{}, serialize_ipv6(*address), UrlHostKind::ipv6};
  }
  if (!special) {
    auto opaque = parse_opaque_host(in);
    if (!opaque) return std::nullopt;
    const UrlHostKind kind = opaque->empty() ? UrlHostKind::empty : UrlHostKind::opaque;
    return UrlHost{{}, std::move(*opaque), kind};
  }
  auto ascii = domain_to_ascii(percent_decoded(in));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return UrlHost{{}, std::move(*address), UrlHostKind::ipv4};
  }
  return UrlHost{{}, std::move(*ascii), UrlHostKind::domain};
}

}  // namespace

std::optional<UrlHost> read_url_host(std::string_view url) {
  // Blanks and C0 controls at both ends go; tabs and line breaks go everywhere.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string s;
  s.reserve(url.size());
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_ascii_alpha(s[colon]) || is_ascii_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  std::string scheme = s.substr(0, colon);
  for (char& c : scheme) c = lower_ascii_char(c);
  const std::string_view rest = std::string_view(s).substr(colon + 1);
  const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                       scheme == "ftp" || scheme == "file";
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  const UrlHost no_host{scheme, std::string(), UrlHostKind::empty};

  if (scheme == "file") {
    std::size_t p = 0;
    if (p < rest.size() && is_slash(rest[p])) ++p;
    else return no_host;
    if (p < rest.size() && is_slash(rest[p])) ++p;
    else return no_host;
    std::size_t end = p;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    const std::string_view buffer = rest.substr(p, end - p);
    const bool drive = buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
    if (drive || buffer.empty()) return no_host;
    auto host = parse_host(buffer, true);
    if (!host) return std::nullopt;
    if (host->host == "localhost") return no_host;
    host->scheme = std::move(scheme);
    return host;
  }

  std::size_t p = 0;
  if (special) {
    while (p < rest.size() && is_slash(rest[p])) ++p;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    p = 2;
  } else {
    return no_host;  // opaque or plain path: no host
  }

  std::size_t end = p;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(p, end - p);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  bool in_brackets = false;
  std::size_t host_end = 0;
  while (host_end < authority.size()) {
    const char c = authority[host_end];
    if (c == ':' && !in_brackets) break;
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    ++host_end;
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    if (host.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : authority.substr(host_end + 1)) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
  } else if (special && host.empty()) {
    return std::nullopt;
  }
  auto parsed = parse_host(host, special);
  if (parsed) parsed->scheme = std::move(scheme);
  return parsed;
}

std::optional<std::string> url_host(std::string_view url) {
  auto parsed = read_url_host(url);
  if (!parsed) return std::nullopt;
  return std::move(parsed->host);
}

bool url_host_is_ip(std::string_view url) {
  const auto parsed = read_url_host(url);
  return parsed && (parsed->kind == UrlHostKind::ipv4 || parsed->kind == UrlHostKind::ipv6);
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace bjw
