#pragma once
// The domains that many unrelated people share: the free-mail and mailbox
// providers of the countries whose languages the program speaks (Germany,
// Austria, Switzerland, the United Kingdom, the United States, France, Spain,
// Italy) and the large international ones. A sender's domain says nothing
// about the sender there: the learned lists never judge a sender by it.
// Pure and thread-safe.
#include <span>
#include <string_view>

namespace bjw {

// The table, lower case, each once.
std::span<const std::string_view> shared_mail_domains();

// `lower_domain` is one of the table's domains or a sub-domain of one.
bool is_shared_mail_domain(std::string_view lower_domain);

}  // namespace bjw
