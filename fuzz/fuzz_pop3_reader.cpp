// The POP3 line reader over server bytes: status and multi-line answers, the
// end of a session (the rest of a broken answer skipped, QUIT), the UIDL
// listing and a whole RETR exchange. The caps come from the input's first two
// bytes, small enough that an input can break a line or a message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/pop3_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  bjw::MailLimits limits;
  limits.max_line_bytes = 8 + (size > 0 ? data[0] : 0) * 4u;        // 8 to 1028 bytes
  limits.max_message_bytes = 16 + (size > 1 ? data[1] : 0) * 16u;  // 16 to 4096 bytes
  {
    bjw::Pop3Connection connection(std::make_unique<bjw::MemoryStream>(input, 1 + size % 5), limits, {"secret"});
    for (int i = 0; i < 1000; ++i) {
      if (!bjw::read_pop3_multiline(connection)) break;
    }
    bjw::pop3_end_session(connection);
  }
  {
    bjw::Pop3Connection connection(std::make_unique<bjw::MemoryStream>(input), limits);
    (void)bjw::pop3_fetch_raw_message(connection, "abc");
  }
  return 0;
}
