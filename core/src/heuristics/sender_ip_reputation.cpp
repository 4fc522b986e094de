#include "heuristics/sender_ip_reputation.h"

#include "heuristics/blocklist_check.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// Addresses of this side of the network, or of no network at all.
bool never_outside(const Ipv4& ip) {
  const auto [a, b, c, d] = ip;
  return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) || a == 127 ||
         (a == 169 && b == 254) || (a == 0 && b == 0 && c == 0 && d == 0) ||
         (a == 255 && b == 255 && c == 255 && d == 255) || (a & 0xF0) == 224 || (a == 192 && b == 0 && c == 2) ||
         (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113);
}

}  // namespace

std::optional<Ipv4> first_external_received_ip(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!equals_ignore_ascii_case(name, "Received")) continue;
    std::optional<Ipv4> candidate;
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = value.find('[', pos);
      if (open == std::string::npos) break;
      const std::size_t close = value.find(']', open + 1);
      if (close == std::string::npos) break;
      const std::optional<Ipv4> ip = parse_dotted_quad(std::string_view(value).substr(open + 1, close - open - 1));
      if (ip && !never_outside(*ip)) candidate = ip;
      pos = close + 1;
    }
    if (candidate) return candidate;
  }
  return std::nullopt;
}

CheckReport check_sender_ip_reputation(const HeaderList& headers, const BlocklistCheckers& ip_checkers, Lang lang) {
  CheckReport report = new_check_report(check_id::kSenderIpReputation, lang, false);
  const std::optional<Ipv4> ip = first_external_received_ip(headers);
  if (!ip) {
    set_detail(report, Said(TextId::sender_ip_reputation_no_outside_ip), lang);
    return report;
  }
  const std::string ip_text = format_dotted_quad(*ip);
  std::vector<Said::Value> lines{Said(TextId::sender_ip_reputation_checked_ip, {ip_text})};
  report.ran = ask_blocklist_sources(
      ip_checkers, ip_text, lang,
      [&](std::string_view name, const Said::Value& reason) {
        return Said(TextId::sender_ip_reputation_ip_listed_reason, {name, ip_text, reason});
      },
      lines, report.findings);
  if (ip_checkers.empty()) lines.emplace_back(Said(TextId::sender_ip_reputation_no_ip_source));
  set_detail(report, Said(TextId::frame_join_semicolon, lines), lang);
  return report;
}

}  // namespace bjw
