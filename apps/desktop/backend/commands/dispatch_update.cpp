// Handlers of the update commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"

namespace bjw::handlers {

// check_for_update: no keys; answers AvailableUpdateDto or null.
CommandAnswer check_for_update(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::check_for_update(in.env));
}

// get_available_update: no keys; answers AvailableUpdateDto or null.
CommandAnswer get_available_update(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_available_update(in.env));
}

// install_update: no keys; answers nothing (on success it does not come back).
CommandAnswer install_update(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::install_update(in.env));
}

// set_update_auto_install: enabled (yes/no); answers nothing.
CommandAnswer set_update_auto_install(Invocation& in) {
  [[maybe_unused]] auto& enabled = in.arg<bool>(0);
  return not_available();  // return answer(bjw::set_update_auto_install(in.env, enabled));
}

// set_update_check_interval: interval (optional text); answers nothing.
CommandAnswer set_update_check_interval(Invocation& in) {
  [[maybe_unused]] auto& interval = in.arg<std::optional<std::string>>(0);
  return not_available();  // return answer(bjw::set_update_check_interval(in.env, interval));
}

}  // namespace bjw::handlers
