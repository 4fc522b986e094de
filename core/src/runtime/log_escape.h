#pragma once
// Log lines whose values cannot forge other lines: a formatter that escapes
// the control characters of each message (values from mail, servers and the
// page included) before the inner formatter lays out the line. Installed once
// on the program's sinks; any thread, as spdlog's formatters are.
#include <spdlog/formatter.h>

#include <memory>
#include <string>
#include <string_view>

namespace bjw {

// C0 controls and DEL as \n, \r, \t or \xNN; C1 controls and the Unicode line
// and paragraph separators as \uNNNN; every other byte as it is.
std::string escape_log_text(std::string_view text);

// Formats with `inner` the message with its text escaped.
std::unique_ptr<spdlog::formatter> escaping_log_formatter(std::unique_ptr<spdlog::formatter> inner);

}  // namespace bjw
