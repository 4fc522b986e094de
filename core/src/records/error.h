#pragma once
// The error value of every fallible operation: a German text for the user, to
// which a cause can be appended after ": ", and a code for the callers that
// decide on what the error means (never on its words).
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace bjw {

enum class ErrorCode : std::uint8_t {
  unspecified,
  message_gone,         // the mail is no longer on the server
  message_left_flagged, // a delete left the mail flagged on the server (others' flags keep the expunge back)
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::unspecified;

  Error() = default;
  explicit Error(std::string text, ErrorCode code = ErrorCode::unspecified) : message(std::move(text)), code(code) {}

  // "IMAP-Login fehlgeschlagen" + "Zeitüberschreitung" -> "IMAP-Login fehlgeschlagen: Zeitüberschreitung"
  [[nodiscard]] Error with_cause(std::string_view cause) const {
    return Error(message + ": " + std::string(cause), code);
  }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorCode code = ErrorCode::unspecified) {
  return std::unexpected(Error(std::move(text), code));
}

}  // namespace bjw
