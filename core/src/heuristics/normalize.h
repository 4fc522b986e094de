#pragma once
// The common matching form of text: full Unicode lower case, then the accents
// of German, French, Spanish and Italian folded ("Straße" -> "strasse",
// "Ä" -> "ae", "É" -> "e"); every other character kept (ø, ã, æ ...).
// Pure; invalid UTF-8 becomes U+FFFD.
#include <string>
#include <string_view>

namespace bjw {

std::string normalize_for_matching(std::string_view text);

}  // namespace bjw
