// Handlers of the mail-program commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value). Bodies are called qualified (bjw::name): each
// handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "shell/mail_programs.h"

namespace bjw::handlers {

// open_mail_client: client (optional text); answers nothing.
CommandAnswer open_mail_client(Invocation& in) {
  auto& client = in.arg<std::optional<std::string>>(0);
  return answer(bjw::start_mail_program(client));
}

// list_mail_clients: no keys; answers a list of MailClientDto.
CommandAnswer list_mail_clients(Invocation& in) {
  (void)in;
  return answer_value(bjw::list_mail_programs());
}

// open_mail_compose: client (text), mailto (text); answers nothing.
CommandAnswer open_mail_compose(Invocation& in) {
  auto& client = in.arg<std::string>(0);
  auto& mailto = in.arg<std::string>(1);
  return answer(bjw::open_mailto_with_program(client, mailto));
}

}  // namespace bjw::handlers
