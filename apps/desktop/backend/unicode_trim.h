#pragma once
// Trimming of Unicode White_Space characters (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at both ends of a UTF-8 text. A byte sequence that is not one of
// these characters stays, whether it is valid UTF-8 or not.
#include <string_view>

namespace bjw {

std::string_view trim_unicode_space(std::string_view text);

}  // namespace bjw
