#pragma once
// A recorded server session whose client side outlives the stream: what the
// client wrote and whether the stream is gone (the socket closed) stay
// readable after the connection dropped or replaced it.
#include <memory>
#include <string>

#include "mail/connection.h"

namespace bjw::test {

struct StreamTrace {
  std::string written;
  bool closed = false;
};

class TrackedStream final : public ByteStream {
 public:
  TrackedStream(std::string input, std::shared_ptr<StreamTrace> trace, std::size_t chunk = 7)
      : inner_(std::move(input), chunk), trace_(std::move(trace)) {}
  ~TrackedStream() override { trace_->closed = true; }
  IoResult<std::size_t> read_some(std::span<char> buf, Deadline deadline) override {
    return inner_.read_some(buf, deadline);
  }
  IoResult<void> write_all(std::string_view bytes, Deadline deadline) override {
    trace_->written.append(bytes);
    return inner_.write_all(bytes, deadline);
  }

 private:
  MemoryStream inner_;
  std::shared_ptr<StreamTrace> trace_;
};

}  // namespace bjw::test
