#pragma once
// The server_spam_flag check: a mail server before us already marked the
// message as spam (subject prefix, X-Spam-Flag, X-Spam-Status).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_server_spam_flag(std::string_view subject, const HeaderList& headers, Lang lang);

}  // namespace bjw
