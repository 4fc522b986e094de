// The POP3 line reader over server bytes: status and multi-line answers, the
// end of a session (the rest of a broken answer skipped, QUIT), the UIDL
// listing and a whole RETR exchange. The caps come from the input's first two
// bytes, small enough that an input can break a line or a message; the
// server's bytes are the rest, so the caps vary apart from what the server says.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/pop3_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  bjw::MailLimits limits;
  limits.max_line_bytes = 8 + data[0] * 4u;        // 8 to 1028 bytes
  limits.max_message_bytes = 16 + data[1] * 16u;  // 16 to 4096 bytes
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  {
    bjw::Pop3Connection connection(std::make_unique<bjw::MemoryStream>(input, 1 + input.size() % 5), limits, {"secret"});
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
