// The IMAP response reader and the listing built on it, over server bytes:
// first response by response (with BODYSTRUCTURE walks), then as a whole
// session answering SELECT, SEARCH, FETCH, STORE, EXPUNGE and LOGOUT: the
// listing once as a first scan, once as a poll with a watermark from the
// input's length (1 to 8), which asks the UID-only probe before the header
// fetch, and once more as a first scan under a message cap of 64 bytes, where
// a longer literal is drained and its message listed as unreadable; then a
// delete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/imap_bodystructure.h"
#include "mail/imap_delete.h"
#include "mail/imap_mailbox.h"

namespace {

void walk_values(const std::vector<bjw::ImapValue>& values) {
  for (const auto& v : values) {
    if (v.kind != bjw::ImapValue::Kind::list) continue;
    if (auto tree = bjw::parse_bodystructure(v)) bjw::collect_bodystructure_attachments(*tree);
    walk_values(v.items);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  bjw::MailLimits limits;
  limits.max_line_bytes = 1 << 16;
  limits.max_message_bytes = 1 << 20;
  limits.max_listing_bytes = 4 << 20;
  {
    bjw::MemoryStream stream(input, 1 + size % 7);
    bjw::BufferedReader buffer(stream);
    bjw::ImapReader reader(buffer, limits);
    for (int i = 0; i < 10000; ++i) {
      auto r = reader.read({std::nullopt, std::chrono::milliseconds(1000)});
      if (!r) break;
      walk_values(r->data);
    }
  }
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(input), limits, {"secret"});
    (void)bjw::imap_fetch_new_headers(connection, std::nullopt, 50);
  }
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(input, 1 + size % 3), limits, {"secret"});
    (void)bjw::imap_fetch_new_headers(connection, static_cast<std::uint32_t>(1 + size % 8), 50);
  }
  {
    bjw::MailLimits small = limits;
    small.max_message_bytes = 64;
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(input, 1 + size % 5), small, {"secret"});
    (void)bjw::imap_fetch_new_headers(connection, std::nullopt, 50);
  }
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(input), limits);
    (void)bjw::imap_fetch_raw_message(connection, "7");
  }
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(input), limits);
    bjw::ImapDeleteMarks marks;
    (void)bjw::imap_delete_message(connection, "7", marks, "box");
  }
  return 0;
}
