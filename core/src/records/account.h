#pragma once
// The seven forms of a mail account and where each is used:
//   page: `AccountDto` (never a password); settings export: `SettingsAccountDto` (password in clear)
//   `accounts.dat`: `AccountsFile` of `PrivateAccount` (the encrypted file's plaintext)
//   old `config.toml`: `StoredAccount` (records/settings.h; password in the credential store)
//   command argument: `AccountInput` (records/command_args.h)
//   memory: `MailAccount` (the back end's storage/mail_account.h). All plain values.
//
// Passwords: the JSON readers mark every password field secret, so no read
// error quotes it; there is no operator<< or to_string, and the test printers
// below show "***" in its place.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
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
  // The IMAP UIDVALIDITY that last_seen_uid belongs to; none in older files.
  std::optional<std::uint32_t> uid_validity;
  bool operator==(const PrivateAccount&) const = default;
};

// The content of the account file; a missing `accounts` key reads as no
// accounts.
struct AccountsFile {
  std::vector<PrivateAccount> accounts;
  bool operator==(const AccountsFile&) const = default;
};

// ---- JSON forms ----

template <>
struct JsonRecord<AccountDto> {
  static constexpr std::string_view name = "AccountDto";
  static constexpr auto fields =
      json_fields<AccountDto>(json_field<&AccountDto::id>("id"), json_field<&AccountDto::label>("label"),
                              json_field<&AccountDto::protocol>("protocol"), json_field<&AccountDto::host>("host"),
                              json_field<&AccountDto::port>("port"), json_field<&AccountDto::username>("username"),
                              json_field<&AccountDto::enabled>("enabled"));
};

template <>
struct JsonRecord<SettingsAccountDto> {
  static constexpr std::string_view name = "SettingsAccountDto";
  static constexpr auto fields = json_fields<SettingsAccountDto>(
      json_field<&SettingsAccountDto::id>("id"), json_field<&SettingsAccountDto::label>("label"),
      json_field<&SettingsAccountDto::protocol>("protocol"), json_field<&SettingsAccountDto::host>("host"),
      json_field<&SettingsAccountDto::port>("port"), json_field<&SettingsAccountDto::username>("username"),
      json_field<&SettingsAccountDto::password>("password", {.secret = true}),
      json_field<&SettingsAccountDto::enabled>("enabled"));
};

template <>
struct JsonRecord<PrivateAccount> {
  static constexpr std::string_view name = "PrivateAccount";
  static constexpr auto fields = json_fields<PrivateAccount>(
      json_field<&PrivateAccount::id>("id"), json_field<&PrivateAccount::label>("label"),
      json_field<&PrivateAccount::protocol>("protocol"), json_field<&PrivateAccount::host>("host"),
      json_field<&PrivateAccount::port>("port"), json_field<&PrivateAccount::username>("username"),
      json_field<&PrivateAccount::password>("password", {.secret = true}),
      json_field<&PrivateAccount::enabled>("enabled", json_default),
      json_field<&PrivateAccount::last_seen_uid>("last_seen_uid", json_default),
      json_field<&PrivateAccount::pop3_seen_uidls>("pop3_seen_uidls", json_default),
      json_field<&PrivateAccount::uid_validity>("uid_validity", json_default));
};

template <>
struct JsonRecord<AccountsFile> {
  static constexpr std::string_view name = "AccountsFile";
  static constexpr auto fields =
      json_fields<AccountsFile>(json_field<&AccountsFile::accounts>("accounts", json_default));
};

// The page's view of a stored account.
AccountDto to_account_dto(const PrivateAccount& account);

// GoogleTest printers; the password is shown as "***".
void PrintTo(const SettingsAccountDto& account, std::ostream* os);
void PrintTo(const PrivateAccount& account, std::ostream* os);

}  // namespace bjw
