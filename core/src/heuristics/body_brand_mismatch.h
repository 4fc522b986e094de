#pragma once
// The `body_brand_mismatch` check of the stage-2 pass: the first identity the
// message claims that is not a brand owning the sender domain. Pure and
// thread-safe; never fails.
#include <optional>
#include <string>
#include <string_view>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

CheckReport check_body_brand_mismatch(std::string_view body_text, std::string_view subject,
                                      const std::optional<std::string>& display_name,
                                      std::string_view sender_address, Lang lang);

}  // namespace bjw
