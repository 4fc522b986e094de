#pragma once
// A recorded IMAP server side: the lines it sends, in order, whatever the
// client writes. Commands are tagged a1, a2, ... from the first one on.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_client.h"

namespace bjw::test {

struct ImapScript {
  MemoryStream* stream = nullptr;
  ImapConnection connection;
};

inline ImapScript imap_script(std::string server_bytes, std::vector<std::string> secrets = {},
                              const MailLimits& limits = {}) {
  auto stream = std::make_unique<MemoryStream>(std::move(server_bytes), 5);
  MemoryStream* raw = stream.get();
  return {raw, ImapConnection(std::move(stream), limits, std::move(secrets))};
}

// The answer to SELECT INBOX under `tag`, UIDVALIDITY 777 and `extra` included.
inline std::string select_ok(std::string_view tag, std::string_view extra = "* OK [UIDNEXT 43] next\r\n") {
  return fmt::format("* 5 EXISTS\r\n* OK [UIDVALIDITY 777] v\r\n{}{} OK [READ-WRITE] done\r\n", extra, tag);
}

inline constexpr std::string_view kBye = "* BYE bye\r\n";

}  // namespace bjw::test
