#include "heuristics/list_headers.h"

#include <algorithm>
#include <array>

#include "heuristics/registrable_domain.h"
#include "heuristics/shared_mail_domains.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// RFC 2369: the fields in which a list names its own addresses.
constexpr std::array<std::string_view, 6> kListHeaders = {"List-Post",        "List-Help",  "List-Subscribe",
                                                          "List-Unsubscribe", "List-Owner", "List-Archive"};

void add_once(std::vector<std::string>& list, std::string value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string list_owner_domain(std::string_view lower_host) {
  if (lower_host.find('.') == std::string_view::npos || is_shared_mail_domain(lower_host)) return {};
  if (std::optional<std::string> registrable = registrable_domain(lower_host)) {
    return is_shared_mail_domain(*registrable) ? std::string() : *registrable;
  }
  return public_suffix_list_loaded() ? std::string() : std::string(lower_host);
}

ListIdentity list_identity(const HeaderList& headers) {
  ListIdentity list;
  for (const auto& [name, value] : headers) {
    if (equals_ignore_ascii_case(name, "List-Id")) {
      // RFC 2919: "phrase <list-label.namespace>"; the namespace is the owner's domain.
      const std::vector<std::string> items = bracketed_items(value);
      if (!items.empty()) {
        std::string domain = list_owner_domain(items.front());
        add_once(list.domains, domain);
        add_once(list.mail_domains, std::move(domain));
      }
      continue;
    }
    const auto header = std::find_if(kListHeaders.begin(), kListHeaders.end(),
                                     [&](std::string_view list_header) { return equals_ignore_ascii_case(name, list_header); });
    if (header == kListHeaders.end()) continue;
    const bool post = *header == "List-Post";
    const bool mail_domain = post || *header == "List-Unsubscribe";
    for (const std::string& item : bracketed_items(value)) {
      const bool mailto = item.starts_with("mailto:");
      if (!mailto && !item.starts_with("http://") && !item.starts_with("https://")) continue;
      std::string domain = list_owner_domain(bracketed_item_host(item));
      if (domain.empty()) continue;
      if (mailto && post) {
        const std::string_view address = std::string_view(item).substr(7);
        add_once(list.post_addresses, std::string(address.substr(0, address.find('?'))));
      }
      if (mailto && mail_domain) add_once(list.mail_domains, domain);
      add_once(list.domains, std::move(domain));
    }
  }
  return list;
}

bool is_list_reply_address(const ListIdentity& list, std::string_view address) {
  const std::string lowered = ascii_lower(trim(address));
  if (contains(list.post_addresses, lowered)) return true;
  const std::string domain = list_owner_domain(domain_of_address(lowered));
  return !domain.empty() && contains(list.mail_domains, domain);
}

bool is_list_domain(const ListIdentity& list, std::string_view lower_domain) {
  const std::string domain = list_owner_domain(lower_domain);
  return !domain.empty() && contains(list.domains, domain);
}

}  // namespace bjw
