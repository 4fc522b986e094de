#pragma once
// The `hidden_filler` check of the stage-2 pass: invisible spacers in the HTML,
// quoted-printable debris ("=3D") in the bodies, and links to anonymous
// cloud-storage buckets. Pure and thread-safe; never fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "heuristics/html_links.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_hidden_filler(std::string_view body_text, const std::optional<std::string>& body_html, Lang lang);

// For a lower-case host: an S3 host of the large cloud provider, or a host
// under one of the public object-storage suffixes.
bool is_anonymous_cloud_host(std::string_view host);
// Non-overlapping "=3d" in the ASCII-lower-cased text.
std::size_t count_encoding_debris(std::string_view text);
// The lower-cased host of the link's absolute URL when it is an anonymous
// cloud-storage host.
std::optional<std::string> cloud_storage_host(const HtmlLink& link);
// The host of the first link whose absolute URL leads to an anonymous
// cloud-storage host; hrefs starting "//" and mailto links never do.
std::optional<std::string> find_cloud_storage_link_host(std::span<const HtmlLink> links);

}  // namespace bjw
