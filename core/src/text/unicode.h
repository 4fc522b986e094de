#pragma once
// Unicode helpers over UTF-8 text, on ICU. Pure functions; every thread may call
// them. Invalid UTF-8 never fails: each maximal invalid subsequence counts as
// one U+FFFD, as in make_valid_utf8.
//
//   std::string low = to_lower("STRASSE Ärger");   // "strasse ärger"
//   std::string_view t = trim("\u00a0 a b \t");    // "a b"
//   for (char32_t c : code_points(text)) if (is_alphanumeric(c)) ...
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bjw {

bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD; a copy of valid text.
std::string make_valid_utf8(std::string_view text);

// The bytes of `text` up to `max`, without a UTF-8 sequence cut in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max);

// The code points of the text in order (invalid sequences as U+FFFD).
std::u32string code_points(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// Full Unicode lower-casing in the root locale (one character may become several).
std::string to_lower(std::string_view text);
// The full lower-case form of one character taken on its own, without the
// context rules that to_lower applies to a whole text (a capital sigma is
// always "σ", never the final "ς").
std::u32string lower_case_of(char32_t c);
// Unicode Normalization Form C.
std::string to_nfc(std::string_view text);
// Unicode Normalization Form KC: compatibility forms folded too (fullwidth
// "．" to ".", ligatures to their letters).
std::string to_nfkc(std::string_view text);
// The text without its bidi control characters (is_bidi_control).
std::string without_bidi_controls(std::string_view text);

bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // either of the two
bool is_white_space(char32_t c);   // the White_Space property
bool is_control(char32_t c);       // C0, DEL, C1, U+2028 and U+2029 (line and paragraph separators)
bool is_bidi_control(char32_t c);  // the Bidi_Control property: U+061C, U+200E/F, U+202A-E, U+2066-9
bool is_invisible(char32_t c);     // the Default_Ignorable_Code_Point property (U+200B, U+FEFF ...)

// True when the `length` bytes at `pos` stand as a word of their own: the
// character before them and the one after them (where there is one) are not
// alphanumeric.
bool stands_as_word(std::string_view text, std::size_t pos, std::size_t length);

// Unicode white space removed at both ends; a view into the argument.
std::string_view trim(std::string_view text);
// Pieces between runs of Unicode white space; never empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// A-Z lowered only; every other byte kept.
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace bjw
