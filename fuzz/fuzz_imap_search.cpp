// The user's search of an IMAP inbox and the reconcile's listing of the UIDs
// that still exist, over server bytes: the input's first line is the text the
// user searched for, the rest the server's answers after the login (SELECT,
// UID SEARCH, LOGOUT). The search text never breaks the
// command's line: the criteria hold no CR, LF or NUL.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "mail/imap_mailbox.h"

// The modules' warnings about broken input would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  const std::string_view text = input.substr(0, end);
  const std::string session(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
  const std::string criteria = bjw::imap_search_criteria(text);
  if (criteria.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  bjw::MailLimits limits;
  limits.max_line_bytes = 1 << 16;
  limits.max_message_bytes = 1 << 20;
  limits.max_listing_bytes = 4 << 20;
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(session, 1 + size % 7), limits, {"secret"});
    (void)bjw::imap_search_messages(connection, text);
  }
  {
    bjw::ImapConnection connection(std::make_unique<bjw::MemoryStream>(session), limits, {"secret"});
    (void)bjw::imap_existing_uids(connection);
  }
  return 0;
}
