// Handlers of the status, message, account and polling commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "storage/settings_store.h"
#include "context/app_context.h"

namespace bjw::handlers {

// get_app_version: no keys; answers text.
CommandAnswer get_app_version(Invocation& in) {
  (void)in;
  return answer_value(std::string(context::kVersionText));
}

// get_startup_language: no keys; answers text.
CommandAnswer get_startup_language(Invocation& in) {
  return answer_value(bjw::load_startup_language(in.env.app.storage));
}

// open_taskbar_settings: no keys; answers nothing.
CommandAnswer open_taskbar_settings(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::open_taskbar_settings(in.env));
}

// get_status: no keys; answers StatusDto.
CommandAnswer get_status(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_status(in.env));
}

// get_findings: no keys; answers a list of FindingRecord.
CommandAnswer get_findings(Invocation& in) {
  return answer_value(in.env.app.state.findings.copy());
}

// set_language: lang (text); answers nothing.
CommandAnswer set_language(Invocation& in) {
  [[maybe_unused]] auto& lang = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::set_language(in.env, lang));
}

// get_message_content: accountId (account id), messageId (text); answers MessageContentDto.
CommandAnswer get_message_content(Invocation& in) {
  [[maybe_unused]] auto& account_id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& message_id = in.arg<std::string>(1);
  return not_available();  // return answer(bjw::get_message_content(in.env, account_id, message_id));
}

// save_message_attachment: accountId (account id), messageId (text), index (whole number), path (text); answers nothing.
CommandAnswer save_message_attachment(Invocation& in) {
  [[maybe_unused]] auto& account_id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& message_id = in.arg<std::string>(1);
  [[maybe_unused]] auto& index = in.arg<std::uint64_t>(2);
  [[maybe_unused]] auto& path = in.arg<std::string>(3);
  return not_available();  // return answer(bjw::save_message_attachment(in.env, account_id, message_id, index, path));
}

// list_accounts: no keys; answers a list of AccountDto.
CommandAnswer list_accounts(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::list_accounts(in.env));
}

// add_account: input (AccountInput); answers AccountDto.
CommandAnswer add_account(Invocation& in) {
  [[maybe_unused]] auto& input = in.arg<AccountInput>(0);
  return not_available();  // return answer(bjw::add_account(in.env, input));
}

// update_account: id (account id), input (AccountInput); answers AccountDto.
CommandAnswer update_account(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& input = in.arg<AccountInput>(1);
  return not_available();  // return answer(bjw::update_account(in.env, id, input));
}

// remove_account: id (account id); answers nothing.
CommandAnswer remove_account(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<Uuid>(0);
  return not_available();  // return answer(bjw::remove_account(in.env, id));
}

// set_account_enabled: id (account id), enabled (yes/no); answers nothing.
CommandAnswer set_account_enabled(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& enabled = in.arg<bool>(1);
  return not_available();  // return answer(bjw::set_account_enabled(in.env, id, enabled));
}

// get_account_password: id (account id); answers text.
CommandAnswer get_account_password(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<Uuid>(0);
  return not_available();  // return answer(bjw::get_account_password(in.env, id));
}

// test_account: input (AccountInput), id (optional account id); answers AccountTestResultDto.
CommandAnswer test_account(Invocation& in) {
  [[maybe_unused]] auto& input = in.arg<AccountInput>(0);
  [[maybe_unused]] auto& id = in.arg<std::optional<Uuid>>(1);
  return not_available();  // return answer(bjw::test_account(in.env, input, id));
}

// set_poll_interval: minutes (whole number); answers nothing.
CommandAnswer set_poll_interval(Invocation& in) {
  [[maybe_unused]] auto& minutes = in.arg<std::uint64_t>(0);
  return not_available();  // return answer(bjw::set_poll_interval(in.env, minutes));
}

// set_autostart: enabled (yes/no); answers nothing.
CommandAnswer set_autostart(Invocation& in) {
  [[maybe_unused]] auto& enabled = in.arg<bool>(0);
  return not_available();  // return answer(bjw::set_autostart(in.env, enabled));
}

// set_preferred_mail_client: client (optional text); answers nothing.
CommandAnswer set_preferred_mail_client(Invocation& in) {
  [[maybe_unused]] auto& client = in.arg<std::optional<std::string>>(0);
  return not_available();  // return answer(bjw::set_preferred_mail_client(in.env, client));
}

}  // namespace bjw::handlers
