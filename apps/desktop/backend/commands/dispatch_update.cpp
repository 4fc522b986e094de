// Handlers of the update commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value). Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "commands/update_commands.h"

namespace bjw::handlers {

// check_for_update: no keys; answers AvailableUpdateDto or null.
CommandAnswer check_for_update(Invocation& in) {
  return bjw::check_for_update(in.env, in.stop);
}

// get_available_update: no keys; answers AvailableUpdateDto or null.
CommandAnswer get_available_update(Invocation& in) {
  return bjw::get_available_update(in.env);
}

// install_update: no keys; answers nothing (on success it does not come back).
CommandAnswer install_update(Invocation& in) {
  return answer(bjw::install_update(in.env, in.stop));
}

// set_update_auto_install: enabled (yes/no); answers nothing.
CommandAnswer set_update_auto_install(Invocation& in) {
  return answer(bjw::set_update_auto_install(in.env, in.arg<bool>(0)));
}

// set_update_check_interval: interval (optional text); answers nothing.
CommandAnswer set_update_check_interval(Invocation& in) {
  return answer(bjw::set_update_check_interval(in.env, in.arg<std::optional<std::string>>(0)));
}

}  // namespace bjw::handlers
