#pragma once
// The `callback_scam` check of the stage-2 pass: a security or account notice
// that gives a telephone number to call instead of a link. Pure and
// thread-safe; never fails.
#include <optional>
#include <string>
#include <string_view>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_callback_scam(std::string_view body_text, const std::optional<std::string>& body_html,
                                std::string_view subject, Lang lang);
// The same with `normalized_body`, the body text already through normalize_for_matching (shared by the body checks).
CheckReport check_callback_scam(std::string_view body_text, std::string_view normalized_body,
                                const std::optional<std::string>& body_html, std::string_view subject, Lang lang);

}  // namespace bjw
