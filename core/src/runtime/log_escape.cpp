/*
 * Replaces control characters and Unicode line breaks in log messages with visible escapes before
 * another formatter lays out the line. One function, escaped_length, decides what is escaped; both
 * the quick check and the rewriting rely on it, so they agree. A message with nothing to escape
 * goes to the inner formatter uncopied.
 */
#include "runtime/log_escape.h"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

namespace bjw {
namespace {

// The length of the escaped sequence at `pos`, 0 when the byte stands as it is.
std::size_t escaped_length(std::string_view text, std::size_t pos) {
  // Unsigned, since bytes from 0x80 up could be negative as plain char and pass for control
  // characters.
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x20 || b == 0x7f) return 1;
  // Past the end this yields 0, which matches no range below, so a sequence cut short stays as it
  // is.
  const auto next = [&](std::size_t i) { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0; };
  if (b == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return 2;                         // U+0080-U+009F
  if (b == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return 3;  // U+2028, U+2029
  return 0;
}

bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (escaped_length(text, i) != 0) return true;
  return false;
}

class EscapingFormatter final : public spdlog::formatter {
 public:
  explicit EscapingFormatter(std::unique_ptr<spdlog::formatter> inner) : inner_(std::move(inner)) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (!needs_escape(text)) return inner_->format(msg, dest);
    const std::string escaped = escape_log_text(text);
    // The copy's payload only points into `escaped`, which must live until the inner format call
    // returns.
    spdlog::details::log_msg copy = msg;
    copy.payload = escaped;
    inner_->format(copy, dest);
    // The colour sinks read the colour range from the message they passed in.
    msg.color_range_start = copy.color_range_start;
    msg.color_range_end = copy.color_range_end;
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<EscapingFormatter>(inner_->clone());
  }

 private:
  std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = escaped_length(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    // In the two-byte case the second byte equals the code point, so C2 85 prints as 0085. In the
    // three-byte case E2 80 A8 gives 0x2000 + 0xa8 - 0x80, printed as 2028.
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 1 && b == '\n') out += "\\n";
    else if (n == 1 && b == '\r') out += "\\r";
    else if (n == 1 && b == '\t') out += "\\t";
    else if (n == 1) out += fmt::format("\\x{:02x}", b);
    else if (n == 2) out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
    else out += fmt::format("\\u{:04x}", 0x2000 + static_cast<unsigned char>(text[i + 2]) - 0x80);
    i += n;
  }
  return out;
}

std::unique_ptr<spdlog::formatter> escaping_log_formatter(std::unique_ptr<spdlog::formatter> inner) {
  return std::make_unique<EscapingFormatter>(std::move(inner));
}

}  // namespace bjw
