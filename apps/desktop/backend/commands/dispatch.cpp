// Matching, argument decoding and the two run modes.
#include "commands/dispatch.h"

#include <exception>
#include <memory>
#include <utility>

#include "commands/command_env.h"
#include "commands/command_table.h"
#include "runtime/module_log.h"
#include "runtime/task.h"
#include "text/template.h"

namespace bjw {

std::string command_not_found_text(std::string_view name) { return fill(kCommandNotFoundTemplate, {name}); }

CallAnswer::CallAnswer(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool CallAnswer::answered() const { return state_ && state_->done.load(); }

void CallAnswer::send(bool ok, std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  Sink sink = std::move(state_->sink);
  if (sink) sink(ok, std::move(text));
}

namespace {

constexpr const char* kLog = "commands";

template <class T, bool Optional = false>
Result<ArgValue> read_as(const CommandArgs& args, const KeySpec& key) {
  const JsonReadOptions options{.redact = key.secret};
  if constexpr (Optional) {
    auto value = decode_optional_arg<T>(args, key.name, options);
    if (!value) return std::unexpected(value.error());
    return ArgValue(std::move(*value));
  }
  auto value = decode_arg<T>(args, key.name, options);
  if (!value) return std::unexpected(value.error());
  return ArgValue(std::move(*value));
}

Result<ArgValue> read_key(const CommandArgs& args, const KeySpec& key) {
  switch (key.type) {
    case ArgType::Text: return read_as<std::string>(args, key);
    case ArgType::OptionalText: return read_as<std::string, true>(args, key);
    case ArgType::YesNo: return read_as<bool>(args, key);
    case ArgType::OptionalYesNo: return read_as<bool, true>(args, key);
    case ArgType::WholeNumber: return read_as<std::uint64_t>(args, key);
    case ArgType::AccountId: return read_as<Uuid>(args, key);
    case ArgType::OptionalAccountId: return read_as<Uuid, true>(args, key);
    case ArgType::AccountInput: return read_as<AccountInput>(args, key);
    case ArgType::BlocklistSourceInput: return read_as<BlocklistSourceInput>(args, key);
    case ArgType::UiPrefs: return read_as<UiPrefsDto>(args, key);
    case ArgType::WhitelistKind: return read_as<WhitelistKindDto>(args, key);
    case ArgType::DeleteTargets: return read_as<std::vector<DeleteTargetDto>>(args, key);
  }
  return fail(ErrorCode::unknown_argument_type);
}

// The keys in declared order; the first failure ends the decoding.
Result<std::vector<ArgValue>> decode_keys(const CommandRow& row, const Call& call) {
  const CommandArgs args{row.name, call.bytes_payload ? nullptr : &call.args};
  std::vector<ArgValue> values;
  values.reserve(row.key_count);
  for (const KeySpec& key : row.keys()) {
    auto value = read_key(args, key);
    if (!value) return std::unexpected(value.error());
    values.push_back(std::move(*value));
  }
  return values;
}

using Bodies = dispatch_testing::Bodies;

// Decodes, runs the body and answers; never throws.
void run_call(const CommandRow& row, const Bodies* bodies, CommandEnv& env, Call& call) {
  CommandAnswer outcome;
  try {
    auto values = decode_keys(row, call);
    if (!values) {
      call.answer.reject(values.error());
      return;
    }
    const StopToken stop = StopToken::make(env.app.clock);
    Invocation in{env, *values, stop, call.window};
    outcome = bodies != nullptr ? (*bodies)(row, in) : row.handler(in);
  } catch (const std::exception& e) {
    module_logger(kLog)->error("Befehl {} mit Ausnahme beendet: {}", row.name, e.what());
    outcome = fail(ErrorCode::command_failed, {std::string(row.name)});
  } catch (...) {  // the command's edge: a stop signal (Abandoned) that a body let out ends here too
    module_logger(kLog)->error("Befehl {} mit unbekannter Ausnahme beendet", row.name);
    outcome = fail(ErrorCode::command_failed, {std::string(row.name)});
  }
  if (outcome) {
    call.answer.resolve(std::move(*outcome));
  } else {
    call.answer.reject(outcome.error());
  }
}

// `here`: every row on the calling thread, whatever its mode.
bool dispatch(CommandEnv& env, Call& call, std::shared_ptr<const Bodies> bodies, bool here = false) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  // Names only, never arguments; bench/desktop-bench times the page's start by these lines.
  module_logger(kLog)->debug("Befehl {}", row->name);
  if (here || row->mode == RunMode::CallingThread) {
    run_call(*row, bodies.get(), env, call);
    return true;
  }
  const CallAnswer answer = call.answer;
  Task task = Task::spawn(std::string(row->name),
                          [row, bodies = std::move(bodies), &env, call = std::move(call)](const StopToken&) mutable {
                            run_call(*row, bodies.get(), env, call);
                          });
  // The handle is dropped at once: nobody waits for the task and nothing stops its body.
  if (!task.valid()) answer.reject(Error(ErrorCode::command_not_started, {std::string(row->name)}));
  return true;
}

}  // namespace

bool dispatch_command(CommandEnv& env, Call& call) { return dispatch(env, call, nullptr); }

namespace dispatch_testing {

bool dispatch_command_with(CommandEnv& env, Call& call, Bodies bodies) {
  return dispatch(env, call, std::make_shared<const Bodies>(std::move(bodies)));
}

bool dispatch_here_with(CommandEnv& env, Call& call, Bodies bodies) {
  return dispatch(env, call, std::make_shared<const Bodies>(std::move(bodies)), true);
}

std::string describe_table() {
  std::string out;
  for (const CommandRow& row : command_table()) {
    out += kRunModeNames[static_cast<std::size_t>(row.mode)];
    out += ' ';
    out += row.name;
    for (const KeySpec& key : row.keys()) {
      out += ' ';
      out += key.name;
      out += ':';
      out += kArgTypeNames[static_cast<std::size_t>(key.type)];
      if (key.secret) out += ":secret";
    }
    out += '\n';
  }
  return out;
}

}  // namespace dispatch_testing

}  // namespace bjw
