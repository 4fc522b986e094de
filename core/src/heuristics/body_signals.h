#pragma once
// The `body_signals` check of the stage-2 pass: urgency, scam and secrecy
// wording and crypto-wallet addresses in the plain-text body. Pure and
// thread-safe; never fails.
#include <string_view>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_body_signals(std::string_view body, Lang lang);
// The same with `normalized`, the body already through normalize_for_matching (shared by the body checks).
CheckReport check_body_signals(std::string_view body, std::string_view normalized, Lang lang);
// The not-run report of a body check whose body is empty: "kein Mailtext geladen".
CheckReport no_body_report(std::string_view check_id, Lang lang);

}  // namespace bjw
