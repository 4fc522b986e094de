#pragma once
// The error value of every fallible operation: a German text for the user, to
// which a cause can be appended after ": ".
#include <expected>
#include <string>
#include <utility>

namespace bjw {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  // "IMAP-Login fehlgeschlagen" + "Zeitüberschreitung" -> "IMAP-Login fehlgeschlagen: Zeitüberschreitung"
  [[nodiscard]] Error with_cause(std::string_view cause) const {
    return Error(message + ": " + std::string(cause));
  }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace bjw
