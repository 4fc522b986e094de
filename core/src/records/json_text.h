#pragma once
// The text forms that the JSON writer and reader share (json_writer.cpp,
// json_reader.cpp); not for other users, who go through records/json.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bjw::json_detail {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the maximal invalid subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t cp);
// The writer's text of a double.
std::string f64_text(double v);
// A string quoted the way the error texts quote what was found.
std::string debug_quoted(std::string_view s);
// "`a` or `b`", "one of `a`, `b`, `c`", "there are no variants".
std::string one_of(std::span<const std::string_view> names);

}  // namespace bjw::json_detail
