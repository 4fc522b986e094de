#pragma once
// The identities a message claims: brand names standing as words of their own
// in the display name or in the sign-off after a closing greeting, and names
// written as "<Name> Team", "Ihr <Name>-Konto", "your <Name> account", "Dear
// <Name> customer" and the like (a name there holding a brand is that brand).
// A brand the text merely mentions is no claim. Pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bjw {

class PhraseList;

// The brand table's names as one phrase list, in table order.
const PhraseList& brand_name_list();

// The text without the characters at both ends for which `keep` is false.
std::string trim_code_points(std::string_view text, bool (*keep)(char32_t));

// Lower case, no duplicates: the brands of the display name (table order), of
// the sign-off, then the names of the identity phrases in text order: brands,
// and other names of at least 3 bytes from the account claims.
std::vector<std::string> extract_claimed_identities(const std::optional<std::string>& display_name,
                                                    std::string_view subject, std::string_view body);

}  // namespace bjw
