#pragma once
// A test's view of an error: its code's id and, after ": ", its cause; an error
// without a code as its message. So a row names the meaning, not the words.
#include <string>

#include "records/error.h"

namespace bjw::test {

inline std::string error_shown(const Error& error) {
  const ErrorText* row = error_text_of(error.code);
  if (row == nullptr) return error.message;
  return error.cause.empty() ? std::string(row->id) : std::string(row->id) + ": " + error.cause;
}

}  // namespace bjw::test
