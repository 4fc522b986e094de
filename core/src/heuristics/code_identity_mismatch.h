#pragma once
// The code_identity_mismatch check: a subject that delivers a security code
// under a display name that fits no part of the sender domain.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_code_identity_mismatch(std::string_view subject, const std::optional<std::string>& display_name,
                                         std::string_view sender_address, Lang lang);

// The text without its characters that are neither Unicode alphabetic nor numeric.
std::string alphanumeric_only(std::string_view text);
// The pieces of a lower-cased display name, split at white space, made
// alphanumeric-only, that keep at least three characters.
std::vector<std::string> display_name_tokens(std::string_view lowered_name);

}  // namespace bjw
