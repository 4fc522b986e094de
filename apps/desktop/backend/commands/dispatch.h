#pragma once
// The page's road into the back end: one call as the shell's bridge delivers
// it, and `dispatch_command`, which finds the command by name, decodes its
// arguments and runs it on the calling thread or as a task of its own.
//
//   bjw::Call call{.name = "get_status", .args = parsed, .answer = bjw::CallAnswer(reply), .window = "main"};
//   if (!bjw::dispatch_command(env, call)) call.answer.reject(bjw::Error(bjw::command_not_found_text(name)));
//
// The dispatch checks no caller: the bridge admits only the top frame of the
// program's own page holding the load's token, and is the only caller.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/error.h"

namespace bjw {

struct CommandEnv;

// "Command {} not found", the name as sent: the bridge's answer when
// dispatch_command returns false.
inline constexpr std::string_view kCommandNotFoundTemplate = "Command {} not found";
std::string command_not_found_text(std::string_view name);

// The answer channel of one call. It answers at most once: the first resolve
// or reject goes out, every later one is dropped. Copies share the channel.
// Callable from any thread; the sink runs on the answering thread.
class CallAnswer {
 public:
  // ok: `text` is the result as JSON text; otherwise the error as JSON text
  // (error_json: its code, values, cause and whole German text).
  using Sink = std::move_only_function<void(bool ok, std::string text)>;

  CallAnswer() = default;  // answers nowhere
  explicit CallAnswer(Sink sink);

  void resolve(std::string json) const { send(true, std::move(json)); }
  void reject(const Error& error) const { send(false, error_json(error)); }
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;  // taken by the one thread that set `done`
  };
  void send(bool ok, std::string text) const;
  std::shared_ptr<State> state_;
};

// One call from the page.
struct Call {
  std::string name;            // as sent, never normalised
  nlohmann::json args;         // the parsed argument value (normally an object)
  bool bytes_payload = false;  // the bridge got raw bytes instead of JSON: `args` is not looked at
  CallAnswer answer;
  std::string window;          // label of the calling window ("main")
};

// True when the name is a command: the call is then answered, before the
// return (calling-thread commands) or later by a task of its own (the whole
// call moved into it; decoding happens there). False for an unknown name: the
// call is left untouched and the caller answers it with command_not_found_text.
// `env` must outlive every task call. Thread-safe; keeps no state between calls.
bool dispatch_command(CommandEnv& env, Call& call);

}  // namespace bjw
