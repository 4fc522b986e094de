#pragma once
// Command arguments: the records the page passes (`AccountInput`,
// `DeleteTargetDto`) and the decoding of one argument by key from the call's
// argument object, with the text the page receives when that fails. Pure
// functions, any thread.
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/json.h"
#include "records/settings.h"
#include "records/uuid.h"

namespace bjw {

// The account form of test_account, add_account and update_account. All six
// keys required; the password is never quoted in a read error.
struct AccountInput {
  std::string label;
  ProtocolDto protocol = ProtocolDto::Imap;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool operator==(const AccountInput&) const = default;
};

// One message to delete; keys `accountId` and `messageId`.
struct DeleteTargetDto {
  Uuid account_id;
  std::string message_id;
  bool operator==(const DeleteTargetDto&) const = default;
};

template <>
struct JsonRecord<AccountInput> {
  static constexpr std::string_view name = "AccountInput";
  static constexpr auto fields = json_fields<AccountInput>(
      json_field<&AccountInput::label>("label"), json_field<&AccountInput::protocol>("protocol"),
      json_field<&AccountInput::host>("host"), json_field<&AccountInput::port>("port"),
      json_field<&AccountInput::username>("username"),
      json_field<&AccountInput::password>("password", {.secret = true}));
};

template <>
struct JsonRecord<DeleteTargetDto> {
  static constexpr std::string_view name = "DeleteTargetDto";
  static constexpr auto fields = json_fields<DeleteTargetDto>(json_field<&DeleteTargetDto::account_id>("accountId"),
                                                              json_field<&DeleteTargetDto::message_id>("messageId"));
};

// GoogleTest printer; the password is shown as "***".
void PrintTo(const AccountInput& input, std::ostream* os);

// The arguments of one call: the parsed argument object, or none when the call
// carried a raw bytes payload.
struct CommandArgs {
  std::string_view command;
  const nlohmann::json* object = nullptr;
};

// "invalid args `key` for command `command`: reason"
Error invalid_args(std::string_view command, std::string_view key, std::string_view reason);

namespace command_args_detail {
// The value of `key`, or the invalid-arguments error for a bytes payload or
// (when `required`) a missing key; nullptr when an optional key is missing or
// null.
Result<const nlohmann::json*> lookup(const CommandArgs& args, std::string_view key, bool required);
}  // namespace command_args_detail

// A required argument. `secret` keeps the value out of the error text.
template <class T>
Result<T> decode_arg(const CommandArgs& args, std::string_view key, JsonReadOptions options = {}) {
  auto value = command_args_detail::lookup(args, key, true);
  if (!value) return std::unexpected(value.error());
  auto decoded = from_json_value<T>(**value, options);
  if (!decoded) return std::unexpected(invalid_args(args.command, key, decoded.error().message));
  return decoded;
}

// An optional argument: a missing key or null gives none.
template <class T>
Result<std::optional<T>> decode_optional_arg(const CommandArgs& args, std::string_view key,
                                             JsonReadOptions options = {}) {
  auto value = command_args_detail::lookup(args, key, false);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<T>{};
  auto decoded = from_json_value<T>(**value, options);
  if (!decoded) return std::unexpected(invalid_args(args.command, key, decoded.error().message));
  return std::optional<T>(std::move(*decoded));
}

}  // namespace bjw
