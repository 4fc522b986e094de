#pragma once
// The records tests' view of a result: "ok", or the error's message.
#include <string>

#include "records/error.h"

namespace bjw::test {

template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message;
}

}  // namespace bjw::test
