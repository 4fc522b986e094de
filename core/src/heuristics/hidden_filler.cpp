#include "heuristics/hidden_filler.h"

#include <array>
#include <charconv>

#include "heuristics/body_signals.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const StaticRegex kSpacerPattern{
    "Abstandshalter",
    R"re((?i)(?:^|[;\s\x22'{])(?:min-height|height|padding-top|padding-bottom|margin-top|margin-bottom)\s*:\s*(\d{4,6})\s*px)re"};

constexpr std::uint32_t kMinSpacerPx = 1500;
constexpr std::size_t kMaxDebris = 2;

constexpr std::string_view kS3Suffix = ".amazonaws.com";
// Undotted entries match any host ending with them; dotted ones the bare domain
// and its sub-domains.
constexpr std::array<std::string_view, 10> kCloudSuffixes = {
    "storage.googleapis.com", "firebasestorage.app", "storage.cloud.google.com",
    ".blob.core.windows.net", ".web.core.windows.net", ".r2.dev", ".digitaloceanspaces.com",
    ".backblazeb2.com", ".wasabisys.com", ".linodeobjects.com"};

ScanFinding filler_finding(ThreatCategory category, float confidence, const Said& reason, Lang lang) {
  return heuristic_finding(category, confidence, reason, lang);
}

std::optional<std::uint32_t> largest_spacer(std::string_view html) {
  std::optional<std::uint32_t> largest;
  kSpacerPattern->for_each(html, [&](const Match& m) {
    const std::string_view digits = m.group(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) largest = std::max(largest.value_or(0), value);
    return true;
  });
  return largest;
}

}  // namespace

std::optional<std::string> cloud_storage_host(const HtmlLink& link) {
  // The link check's reading of the target; one it cannot read is its finding.
  LinkTarget read = read_link_target(link.href);
  if (read.kind != LinkTarget::Kind::host || !is_anonymous_cloud_host(read.host)) return std::nullopt;
  return std::move(read.host);
}

bool is_anonymous_cloud_host(std::string_view host) {
  if (host.ends_with(kS3Suffix)) {
    for (std::size_t start = 0;;) {
      const std::size_t dot = host.find('.', start);
      const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (label == "s3" || label.starts_with("s3-")) return true;
      if (dot == std::string_view::npos) return false;
      start = dot + 1;
    }
  }
  for (std::string_view entry : kCloudSuffixes) {
    const std::string_view bare = entry.starts_with('.') ? entry.substr(1) : entry;
    if (host == bare || host.ends_with(entry)) return true;
  }
  return false;
}

std::size_t count_encoding_debris(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 <= text.size();) {
    if (text[i] == '=' && text[i + 1] == '3' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      ++n;
      i += 3;
    } else {
      ++i;
    }
  }
  return n;
}

std::optional<std::string> find_cloud_storage_link_host(std::span<const HtmlLink> links) {
  for (const HtmlLink& link : links)
    if (auto host = cloud_storage_host(link)) return host;
  return std::nullopt;
}

CheckReport check_hidden_filler(std::string_view body_text, const std::optional<std::string>& body_html, Lang lang) {
  if (trim(body_text).empty() && (!body_html || trim(*body_html).empty()))
    return no_body_report(check_id::kHiddenFiller, lang);
  CheckReport report = new_check_report(check_id::kHiddenFiller, lang);
  const std::string_view html = body_html ? std::string_view(*body_html) : std::string_view();
  if (const auto px = largest_spacer(html); px && *px >= kMinSpacerPx)
    report.findings.push_back(filler_finding(ThreatCategory::ObfuscatedSpam, 0.45f,
                                             Said(TextId::hidden_filler_spacer_reason, {std::to_string(*px)}), lang));
  if (const std::size_t n = count_encoding_debris(body_text) + count_encoding_debris(html); n > kMaxDebris)
    report.findings.push_back(filler_finding(ThreatCategory::ObfuscatedSpam, 0.35f,
                                             Said(TextId::hidden_filler_debris_reason, {std::to_string(n)}), lang));
  // The links are visited only up to the first cloud-storage host.
  std::optional<std::string> cloud;
  for_each_html_link(html, [&](const HtmlLink& link) {
    cloud = cloud_storage_host(link);
    return !cloud;
  });
  if (cloud)
    report.findings.push_back(
        filler_finding(ThreatCategory::Phishing, 0.35f, Said(TextId::hidden_filler_cloud_reason, {*cloud}), lang));
  set_detail(report,
             report.findings.empty() ? Said(TextId::hidden_filler_no_hidden_filler) : joined_reasons(report.findings),
             lang);
  return report;
}

}  // namespace bjw
