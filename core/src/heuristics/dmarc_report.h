#pragma once
// The dmarc_report check: a message that presents itself as a DMARC aggregate
// report must come from an authenticated sender.
#include <string_view>

#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

bool is_dmarc_report(std::string_view sender_address, std::string_view subject);
CheckReport check_dmarc_report(bool is_report, bool authenticated, Lang lang);

}  // namespace bjw
