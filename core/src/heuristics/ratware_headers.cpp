#include "heuristics/ratware_headers.h"

#include <algorithm>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/registrable_domain.h"
#include "heuristics/url_host.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr float kFromFaultConfidence = 0.4f;
constexpr std::size_t kShownFromBytes = 120;  // of a sender's text quoted in a reason

// RFC 5322 atext, and any byte of a UTF-8 sequence (RFC 6532).
bool is_atext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A dot-atom: atext runs joined by single dots.
bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(s, [](char c) { return c == '.' || is_atext(static_cast<unsigned char>(c)); });
}

// A quoted-string local part: printable text in double quotes, "\" escaping one character.
bool is_quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') { if (++i + 1 >= s.size()) return false; continue; }
    if (c == '"' || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

// The value without its parenthesised comments ("a@b.example (Anna)"), nesting and
// backslash escapes read as RFC 5322 writes them.
std::string without_comments(std::string_view value) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0 && c == '\\') { ++i; continue; }
    if (c == '(') { ++depth; continue; }
    if (c == ')' && depth > 0) { --depth; continue; }
    if (depth == 0) out += c;
  }
  return out;
}

// What is wrong with the sender's From header, if anything: no address in it; an
// address that is no RFC 5322 addr-spec; a domain that is an address literal, an
// IP address or itself a public suffix, so no registrable domain ("correios",
// "localhost", "co.uk"). The header is read as the sender wrote it, since the
// mail layer's reader repairs what it can; the few grammar rules of an
// addr-spec are checked here.
std::optional<Said> from_header_fault(const HeaderList& headers) {
  const auto from = std::ranges::find_if(
      headers, [](const auto& header) { return equals_ignore_ascii_case(trim(header.first), "From"); });
  if (from == headers.end()) return std::nullopt;  // none read: the header pass may have cut the lines
  const std::string shown(utf8_prefix(make_valid_utf8(trim(from->second)), kShownFromBytes));
  const std::optional<std::string> address = extract_header_address(without_comments(from->second));
  if (!address || address->empty()) return Said(TextId::ratware_headers_from_without_address, {shown});
  const std::size_t at = address->rfind('@');
  const std::string_view local = std::string_view(*address).substr(0, at == std::string::npos ? 0 : at);
  const std::string_view domain = at == std::string::npos ? std::string_view{} : std::string_view(*address).substr(at + 1);
  const std::string quoted(utf8_prefix(make_valid_utf8(*address), kShownFromBytes));
  if (domain.starts_with('[') && domain.ends_with(']') && (is_dot_atom(local) || is_quoted_string(local)))
    return Said(TextId::ratware_headers_from_not_registrable, {quoted});
  if (at == std::string::npos || !(is_dot_atom(local) || is_quoted_string(local)) || !is_dot_atom(domain))
    return Said(TextId::ratware_headers_from_unparsable, {quoted});
  const std::string lowered = to_lower(domain);
  if (url_host_is_ip("http://" + lowered + "/") || is_icann_public_suffix(lowered))
    return Said(TextId::ratware_headers_from_not_registrable, {quoted});
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_tag_pair(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::string_view piece : split_white_space(text.substr(eq + 1))) value += piece;
  return std::pair{std::string(trim(text.substr(0, eq))), std::move(value)};
}

bool is_dkim_signature_header(const std::pair<std::string, std::string>& header) {
  return equals_ignore_ascii_case(trim(header.first), "dkim-signature");
}


bool is_dummy_dkim_signature(std::string_view value) {
  bool versioned = false;
  bool signed_value = false;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    if (const auto tag = split_tag_pair(value.substr(start, end - start))) {
      // Tag names count in any ASCII case here, as spam templates write them.
      const std::string name = ascii_lower(tag->first);
      const std::string& tag_value = tag->second;
      if (name == "v" || name == "d") versioned = true;
      if ((name == "b" || name == "bh") && !tag_value.empty()) signed_value = true;
    }
    start = end + 1;
  }
  return versioned && !signed_value;
}

CheckReport check_ratware_headers(const HeaderList& headers, Lang lang) {
  CheckReport report = new_check_report(check_id::kRatwareHeaders, lang);
  for (const auto& header : headers) {
    if (is_dkim_signature_header(header) && is_dummy_dkim_signature(header.second)) {
      report.findings.push_back(
          heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.45f, Said(TextId::ratware_headers_dummy_dkim), lang));
      break;
    }
  }
  for (const auto& header : headers) {
    if (equals_ignore_ascii_case(trim(header.first), "DomainKey-Signature")) {
      report.findings.push_back(
          heuristic_finding(ThreatCategory::ObfuscatedSpam, 0.2f, Said(TextId::ratware_headers_domain_key), lang));
      break;
    }
  }
  if (const std::optional<Said> fault = from_header_fault(headers))
    report.findings.push_back(heuristic_finding(ThreatCategory::EmailSpoofing, kFromFaultConfidence, *fault, lang));
  set_detail(report,
             report.findings.empty() ? Said(TextId::ratware_headers_no_ratware) : joined_reasons(report.findings),
             lang);
  return report;
}

}  // namespace bjw
