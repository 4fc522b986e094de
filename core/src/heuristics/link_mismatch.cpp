#include "heuristics/link_mismatch.h"

#include <algorithm>
#include <array>

#include "heuristics/address.h"
#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/check_ids.h"
#include "heuristics/claimed_identities.h"
#include "heuristics/html_links.h"
#include "heuristics/list_headers.h"
#include "heuristics/numeric_host_links.h"
#include "heuristics/url_host.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::size_t kMaxLinks = 50;
constexpr std::size_t kMaxTextAddresses = 5;
constexpr float kShownHostConfidence = 0.7f;
constexpr float kBrandConfidence = 0.65f;
constexpr float kForeignAddressConfidence = 0.35f;
constexpr float kNumericHostConfidence = 0.45f;  // below the hard-finding bound of the link check

constexpr std::array<std::string_view, 7> kRecipientHeaders = {
    "To", "Cc", "Bcc", "Delivered-To", "X-Original-To", "Envelope-To", "X-Envelope-To"};
constexpr std::array<std::string_view, 2> kExplainingHeaders = {"Reply-To", "Return-Path"};

ScanFinding link_finding(float confidence, const Said& reason, Lang lang) {
  return heuristic_finding(ThreatCategory::LinkTextMismatch, confidence, reason, lang);
}

// The text after the first "@" up to the next "@" or the end.
std::string_view after_first_at(std::string_view s) {
  s.remove_prefix(s.find('@') + 1);
  return s.substr(0, s.find('@'));
}

bool is_link_text_char(char32_t c) {
  return is_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == ':';
}

// A word without scheme counts when its part before the first "/" holds a dot,
// does not begin with one and ends in a label of at least two ASCII letters.
bool reads_as_domain(std::string_view piece) {
  const std::string_view head = piece.substr(0, piece.find('/'));
  const std::size_t dot = head.rfind('.');
  if (dot == std::string_view::npos || head.front() == '.') return false;
  const std::string_view last = head.substr(dot + 1);
  if (last.size() < 2) return false;
  for (char c : last)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::optional<ScanFinding> rate_link(const HtmlLink& link, Lang lang) {
  const auto target = link_target_host(link.href);
  if (!target) return std::nullopt;
  if (const auto shown = link_shown_host(link.text); shown && !domains_related(*shown, *target))
    return link_finding(kShownHostConfidence, Said(TextId::link_mismatch_shown_host_reason, {*shown, *target}), lang);
  const std::string lowered = to_lower(link.text);
  for (const Brand& brand : brand_table()) {
    if (lowered.find(brand.name) == std::string::npos) continue;
    bool owned = false;
    for (std::string_view domain : brand.domains) owned = owned || domains_related(*target, domain);
    if (!owned)
      return link_finding(kBrandConfidence, Said(TextId::link_mismatch_brand_reason, {brand.name, *target}), lang);
  }
  return std::nullopt;
}

// A Reply-To or Return-Path domain: the text after the last "@" with every
// trailing ">" and white space removed, in any order ("<b@x.test >" gives "x.test").
std::string explaining_domain(std::string_view value) {
  std::string_view domain = after_last_at(value);
  for (std::size_t before = std::string_view::npos; before != domain.size();) {
    before = domain.size();
    while (domain.ends_with('>')) domain.remove_suffix(1);
    const std::string_view trimmed = trim(domain);
    domain = trimmed.empty() ? std::string_view{} : domain.substr(0, trimmed.data() + trimmed.size() - domain.data());
  }
  return ascii_lower(domain);
}

std::optional<ScanFinding> foreign_text_address(const MailMessage& message,
                                                std::span<const std::string> own_addresses, Lang lang) {
  const std::string sender_domain = ascii_lower(after_last_at(message.from_address));
  if (sender_domain.empty()) return std::nullopt;
  std::vector<std::string> known;
  for (const auto& own : own_addresses) known.push_back(ascii_lower(trim(own)));
  for (std::string_view name : kRecipientHeaders) {
    for (const auto& [header, value] : message.headers) {
      if (!equals_ignore_ascii_case(header, name)) continue;
      for (const Match& m : kEmailPattern->find_all(value)) known.push_back(ascii_lower(m.str()));
    }
  }
  std::vector<std::string> explaining;
  for (std::string_view name : kExplainingHeaders)
    if (const std::string* value = first_header_value(message.headers, name))
      explaining.push_back(explaining_domain(*value));
  // A list's own addresses (its posting, help and unsubscribe addresses) are no foreign ones.
  const ListIdentity list = list_identity(message.headers);

  for (const Match& m : kEmailPattern->find_all(message.body_text, kMaxTextAddresses)) {
    const std::string address = ascii_lower(m.str());
    if (std::find(known.begin(), known.end(), address) != known.end()) continue;
    const std::string domain(after_last_at(address));
    bool explained = domains_related(domain, sender_domain) || is_list_domain(list, domain);
    for (const auto& e : explaining) explained = explained || domains_related(domain, e);
    if (!explained)
      return link_finding(kForeignAddressConfidence,
                          Said(TextId::link_mismatch_foreign_address_reason, {m.str(), sender_domain}), lang);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> link_target_host(std::string_view href) {
  href = trim(href);
  if (href.size() >= 7 && href.starts_with("mailto:")) {
    const std::string_view rest = href.substr(7);
    if (rest.find('@') == std::string_view::npos) return std::nullopt;
    return ascii_lower(trim(after_first_at(rest)));
  }
  const auto host = url_host(href.starts_with("//") ? "https://" + std::string(href.substr(2)) : std::string(href));
  if (!host || host->empty()) return std::nullopt;
  return ascii_lower(*host);
}

std::optional<std::string> link_shown_host(std::string_view text) {
  if (const auto m = kEmailPattern->find(text)) return ascii_lower(after_first_at(m->str()));
  for (std::string_view raw : split_white_space(text)) {
    const std::string piece = trim_code_points(raw, is_link_text_char);
    if (piece.empty()) continue;
    std::optional<std::string> host;
    if (piece.find("://") != std::string::npos) host = url_host(piece);
    else if (reads_as_domain(piece)) host = url_host("https://" + piece);
    else continue;
    if (host && host->find('.') != std::string::npos) return ascii_lower(*host);
  }
  return std::nullopt;
}

CheckReport check_link_mismatch(const MailMessage& message, std::span<const std::string> own_addresses, Lang lang) {
  CheckReport report = new_check_report(check_id::kLinkMismatch, lang);
  std::optional<std::string> numeric;  // the first link to an IP address
  if (message.body_html) {
    std::size_t examined = 0;
    for_each_html_link(*message.body_html, [&](const HtmlLink& link) {
      if (auto f = rate_link(link, lang)) report.findings.push_back(std::move(*f));
      if (!numeric) numeric = numeric_link_host(link.href);
      return ++examined < kMaxLinks;
    });
  }
  if (!numeric) numeric = first_numeric_text_link_host(message.body_text);
  if (auto f = foreign_text_address(message, own_addresses, lang)) report.findings.push_back(std::move(*f));
  // A link to a bare address: no name that could be checked or remembered.
  if (const auto& host = numeric)
    report.findings.push_back(heuristic_finding(ThreatCategory::Phishing, kNumericHostConfidence,
                                                Said(TextId::link_mismatch_numeric_host_reason, {*host}), lang));
  if (!report.findings.empty()) {
    set_detail(report, joined_reasons(report.findings), lang);
  } else if (!message.body_html && message.body_text.empty()) {
    report.ran = false;
    set_detail(report, Said(TextId::frame_links_not_checked), lang);
  } else {
    set_detail(report, Said(TextId::link_mismatch_no_link_mismatch), lang);
  }
  return report;
}

}  // namespace bjw
