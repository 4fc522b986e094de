#pragma once
// The `reply_to_mismatch` check: a first Reply-To header whose address domain
// is unrelated to the sender's domain (replies would reach someone else).
// Always runs; pure; never fails.
#include <string_view>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

inline constexpr std::string_view kReplyTo = "Reply-To";

CheckReport check_reply_to_mismatch(const HeaderList& headers, std::string_view sender_address, Lang lang);

}  // namespace bjw
