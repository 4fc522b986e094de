#pragma once
// Mail account records: `AccountDto` (the page's view, never a password),
// `SettingsAccountDto` (an account inside the settings export, password in
// clear), `PrivateAccount` and `AccountsFile` (the plaintext of the encrypted
// account file). Plain values.
//
// Passwords: the JSON readers mark every password field secret, so no read
// error quotes it; there is no operator<< or to_string, and the test printers
// below show "***" in its place.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/settings.h"
#include "records/uuid.h"

namespace bjw {

struct AccountDto {
  Uuid id;
  std::string label;
  ProtocolDto protocol = ProtocolDto::Imap;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  bool enabled = true;
  bool operator==(const AccountDto&) const = default;
};

// All eight keys required on reading.
struct SettingsAccountDto {
  Uuid id;
  std::string label;
  ProtocolDto protocol = ProtocolDto::Imap;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool enabled = true;
  bool operator==(const SettingsAccountDto&) const = default;
};

// One stored account. `enabled`, `last_seen_uid` and `pop3_seen_uidls` have
// defaults (true, none, empty); the first seven fields are required.
struct PrivateAccount {
  Uuid id;
  std::string label;
  ProtocolDto protocol = ProtocolDto::Imap;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool enabled = true;
  std::optional<std::uint32_t> last_seen_uid;
  std::vector<std::string> pop3_seen_uidls;
  bool operator==(const PrivateAccount&) const = default;
};

// The content of the account file; a missing `accounts` key reads as no
// accounts.
struct AccountsFile {
  std::vector<PrivateAccount> accounts;
  bool operator==(const AccountsFile&) const = default;
};

// The page's view of a stored account.
AccountDto to_account_dto(const PrivateAccount& account);

// GoogleTest printers; the password is shown as "***".
void PrintTo(const SettingsAccountDto& account, std::ostream* os);
void PrintTo(const PrivateAccount& account, std::ostream* os);

}  // namespace bjw
