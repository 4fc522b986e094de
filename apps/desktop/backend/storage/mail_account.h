#pragma once
// A mail account in memory, as the application state holds it, and the
// conversion from the user's connection fields. Plain values; the password
// lives in `server.config`, so these values are never logged or printed.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "mail/full_fetch.h"
#include "records/settings.h"
#include "records/uuid.h"

namespace bjw {

// `AccountServer` (protocol and connection settings) is the mail library's,
// so an account's server goes to fetch_full_message unchanged.

struct MailAccount {
  Uuid id;
  std::string label;
  AccountServer server;
  bool enabled = true;
  std::optional<std::uint32_t> last_seen_uid;
  std::unordered_set<std::string> pop3_seen_uidls;
  std::optional<std::uint32_t> uid_validity;  // the IMAP UIDVALIDITY last_seen_uid belongs to
};

// The values are copied unchanged: no trimming, no check, no default port.
inline AccountServer account_from_input(ProtocolDto protocol, std::string host, std::uint16_t port,
                                        std::string username, std::string password) {
  return AccountServer{protocol, MailServerConfig{std::move(host), port, std::move(username), std::move(password)}};
}

}  // namespace bjw
