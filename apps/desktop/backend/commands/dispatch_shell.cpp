// Handlers of the mail-program commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"

namespace bjw::handlers {

// open_mail_client: client (optional text); answers nothing.
CommandAnswer open_mail_client(Invocation& in) {
  [[maybe_unused]] auto& client = in.arg<std::optional<std::string>>(0);
  return not_available();  // return answer(bjw::open_mail_client(in.env, client));
}

// list_mail_clients: no keys; answers a list of MailClientDto.
CommandAnswer list_mail_clients(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::list_mail_clients(in.env));
}

// open_mail_compose: client (text), mailto (text); answers nothing.
CommandAnswer open_mail_compose(Invocation& in) {
  [[maybe_unused]] auto& client = in.arg<std::string>(0);
  [[maybe_unused]] auto& mailto = in.arg<std::string>(1);
  return not_available();  // return answer(bjw::open_mail_compose(in.env, client, mailto));
}

}  // namespace bjw::handlers
