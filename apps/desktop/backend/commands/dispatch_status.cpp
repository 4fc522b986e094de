// Handlers of the status, message, account and polling commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value). Bodies are called qualified (bjw::name): each
// handler bears its command's name. The application handle is made shared
// (make_shared), so the commands that restart polling take it shared.
#include "commands/account_commands.h"
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "commands/message_content_commands.h"
#include "commands/settings_commands.h"
#include "commands/status_commands.h"

namespace bjw::handlers {

// get_app_version: no keys; answers text.
CommandAnswer get_app_version(Invocation& in) {
  (void)in;
  return answer_value(bjw::get_app_version());
}

// get_startup_language: no keys; answers text.
CommandAnswer get_startup_language(Invocation& in) {
  return answer_value(bjw::get_startup_language(in.env.app));
}

// open_taskbar_settings: no keys; answers nothing.
CommandAnswer open_taskbar_settings(Invocation& in) {
  return answer(bjw::open_taskbar_settings(in.env.shell));
}

// get_status: no keys; answers StatusDto.
CommandAnswer get_status(Invocation& in) {
  return answer_value(bjw::get_status(in.env.app, in.env.shell));
}

// get_findings: no keys; answers a list of FindingRecord.
CommandAnswer get_findings(Invocation& in) {
  return answer_value(bjw::get_findings(in.env.app));
}

// list_scan_failures: no keys; answers a list of ScanFailureDto.
CommandAnswer list_scan_failures(Invocation& in) {
  return answer_value(bjw::list_scan_failures(in.env.app));
}

// set_language: lang (text); answers nothing.
CommandAnswer set_language(Invocation& in) {
  auto& lang = in.arg<std::string>(0);
  return answer(bjw::set_language(in.env.app, in.env.shell, lang));
}

// get_message_content: accountId (account id), messageId (text); answers MessageContentDto.
CommandAnswer get_message_content(Invocation& in) {
  auto& account_id = in.arg<Uuid>(0);
  auto& message_id = in.arg<std::string>(1);
  return answer(bjw::get_message_content(in.env.app, account_id, message_id));
}

// save_message_attachment: accountId (account id), messageId (text), index (whole number), path (text); answers nothing.
CommandAnswer save_message_attachment(Invocation& in) {
  auto& account_id = in.arg<Uuid>(0);
  auto& message_id = in.arg<std::string>(1);
  auto& index = in.arg<std::uint64_t>(2);
  auto& path = in.arg<std::string>(3);
  return answer(bjw::save_message_attachment(in.env.app, account_id, message_id, index, path));
}

// list_accounts: no keys; answers a list of AccountDto.
CommandAnswer list_accounts(Invocation& in) {
  return answer_value(bjw::list_accounts(in.env.app));
}

// add_account: input (AccountInput); answers AccountDto.
CommandAnswer add_account(Invocation& in) {
  auto& input = in.arg<AccountInput>(0);
  return answer(bjw::add_account(in.env.app.shared_from_this(), input));
}

// update_account: id (account id), input (AccountInput); answers AccountDto.
CommandAnswer update_account(Invocation& in) {
  auto& id = in.arg<Uuid>(0);
  auto& input = in.arg<AccountInput>(1);
  return answer(bjw::update_account(in.env.app.shared_from_this(), id, input));
}

// remove_account: id (account id); answers nothing.
CommandAnswer remove_account(Invocation& in) {
  auto& id = in.arg<Uuid>(0);
  return answer(bjw::remove_account(in.env.app.shared_from_this(), id));
}

// set_account_enabled: id (account id), enabled (yes/no); answers nothing.
CommandAnswer set_account_enabled(Invocation& in) {
  auto& id = in.arg<Uuid>(0);
  auto& enabled = in.arg<bool>(1);
  return answer(bjw::set_account_enabled(in.env.app.shared_from_this(), id, enabled));
}

// get_account_password: id (account id); answers text.
CommandAnswer get_account_password(Invocation& in) {
  auto& id = in.arg<Uuid>(0);
  return answer(bjw::get_account_password(in.env.app, id));
}

// test_account: input (AccountInput), id (optional account id); answers AccountTestResultDto.
CommandAnswer test_account(Invocation& in) {
  auto& input = in.arg<AccountInput>(0);
  auto& id = in.arg<std::optional<Uuid>>(1);
  return answer(bjw::test_account(in.env.app, input, id));
}

// set_poll_interval: minutes (whole number); answers nothing.
CommandAnswer set_poll_interval(Invocation& in) {
  auto& minutes = in.arg<std::uint64_t>(0);
  return answer(bjw::set_poll_interval(in.env.app.shared_from_this(), minutes));
}

// set_autostart: enabled (yes/no); answers nothing.
CommandAnswer set_autostart(Invocation& in) {
  auto& enabled = in.arg<bool>(0);
  return answer(bjw::set_autostart(in.env.app, in.env.shell, enabled));
}

// set_preferred_mail_client: client (optional text); answers nothing.
CommandAnswer set_preferred_mail_client(Invocation& in) {
  auto& client = in.arg<std::optional<std::string>>(0);
  return answer(bjw::set_preferred_mail_client(in.env.app, client));
}

}  // namespace bjw::handlers
