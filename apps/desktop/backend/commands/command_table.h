#pragma once
// The command table: the page's commands, each with its run mode, its argument keys
// in declared order with their types, and its handler. Each row is built
// from its handler (command_table.cpp): the handler's parameters after the
// Invocation give the keys' types, and the row's key names must match them in
// number, so a row cannot disagree with the handler it runs.
// The table is fixed at build time; everything here is thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/dispatch.h"
#include "records/blocklist_source.h"
#include "records/command_args.h"
#include "records/error.h"
#include "records/json.h"
#include "records/settings.h"
#include "records/uuid.h"
#include "runtime/stop.h"

namespace bjw {

enum class RunMode : std::uint8_t { CallingThread, Task };
inline constexpr std::array<std::string_view, 2> kRunModeNames = {"calling_thread", "task"};

// The value types of the argument keys. The order matches ArgValue's.
enum class ArgType : std::uint8_t {
  Text,
  OptionalText,          // absent or null: none
  YesNo,
  OptionalYesNo,         // absent or null: none
  WholeNumber,           // unsigned 64-bit
  AccountId,             // a UUID in one of its four text forms
  OptionalAccountId,     // absent or null: none
  AccountInput,
  BlocklistSourceInput,
  UiPrefs,
  WhitelistKind,
  DeleteTargets,         // a list of DeleteTargetDto, all or nothing
};
inline constexpr std::array<std::string_view, 12> kArgTypeNames = {
    "text",       "optional_text",       "yes_no",     "optional_yes_no", "whole_number",  "account_id",
    "optional_account_id", "AccountInput", "BlocklistSourceInput", "UiPrefsDto", "WhitelistKindDto",
    "list_of_DeleteTargetDto"};

// One decoded argument; the alternative's index is its ArgType.
using ArgValue = std::variant<std::string, std::optional<std::string>, bool, std::optional<bool>, std::uint64_t,
                              Uuid, std::optional<Uuid>, AccountInput, BlocklistSourceInput, UiPrefsDto,
                              WhitelistKindDto, std::vector<DeleteTargetDto>>;
static_assert(std::variant_size_v<ArgValue> == kArgTypeNames.size());

namespace detail {
template <class T, class... A>
consteval std::size_t alternative_index(const std::variant<A...>*) {
  constexpr bool same[] = {std::is_same_v<T, A>...};
  std::size_t i = 0;
  while (i < sizeof...(A) && !same[i]) ++i;
  return i;
}
template <class T>
inline constexpr std::size_t kArgIndex = alternative_index<T>(static_cast<const ArgValue*>(nullptr));
}  // namespace detail

// A C++ type that a command argument may have: one of ArgValue's alternatives.
template <class T>
concept CommandArg = detail::kArgIndex<T> < std::variant_size_v<ArgValue>;

// The ArgType of a command argument's C++ type (its alternative's index).
template <CommandArg T>
inline constexpr ArgType kArgTypeOf = static_cast<ArgType>(detail::kArgIndex<T>);
static_assert(kArgTypeOf<std::optional<Uuid>> == ArgType::OptionalAccountId);

// One argument key. `secret`: no part of the value is quoted in an error.
struct KeySpec {
  std::string_view name;
  ArgType type = ArgType::Text;
  bool secret = false;
};

inline constexpr std::size_t kMaxKeys = 4;

// A handler's outcome: the result as JSON text, or the error text unchanged.
using CommandAnswer = Result<std::string>;

struct CommandEnv;

// What a handler gets: the environment, the decoded arguments in the table's
// key order, a stop token that never stops (nothing cancels a command; bodies
// may make child scopes with deadlines of it), and the calling window. The
// table's handlers receive the arguments as typed parameters besides it.
struct Invocation {
  CommandEnv& env;
  std::span<ArgValue> args;
  const StopToken& stop;
  std::string_view window;
};

using CommandHandler = CommandAnswer (*)(Invocation&);

struct CommandRow {
  std::string_view name;
  RunMode mode = RunMode::Task;
  std::array<KeySpec, kMaxKeys> key_slots{};
  std::size_t key_count = 0;
  CommandHandler handler = nullptr;

  constexpr std::span<const KeySpec> keys() const { return {key_slots.data(), key_count}; }
};

// The rows in their declared order.
std::span<const CommandRow> command_table();

// The row of exactly `name` (byte for byte, case-sensitive, no trimming), or
// nullptr. A length gate (the shortest to the longest name), then compares
// within the names of that length only; no allocation.
const CommandRow* find_command(std::string_view name) noexcept;

// ---- answers, for the handlers ----

CommandAnswer not_available();

template <class T>
CommandAnswer answer_value(const T& value) {
  return to_json(value);
}
inline CommandAnswer answer(const Result<void>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}
template <class T>
CommandAnswer answer(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

// ---- for tests and the fuzz target ----

namespace dispatch_testing {
// Replaces every row's handler; runs after the real decoding of the row's keys.
using Bodies = std::function<CommandAnswer(const CommandRow&, Invocation&)>;
// As dispatch_command, with `bodies` in place of the handlers.
bool dispatch_command_with(CommandEnv& env, Call& call, Bodies bodies);
// As dispatch_command_with, with every row on the calling thread: the fuzz
// target's inputs leave no thread behind that is still ending.
bool dispatch_here_with(CommandEnv& env, Call& call, Bodies bodies);
// One line per row: "<mode> <name>[ <key>:<type>[:secret]]..."
std::string describe_table();
}  // namespace dispatch_testing

}  // namespace bjw
