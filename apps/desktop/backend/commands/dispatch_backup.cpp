// Handlers of the backup commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"

namespace bjw::handlers {

// default_backup_dir: no keys; answers text.
CommandAnswer default_backup_dir(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::default_backup_dir(in.env));
}

// inspect_backup_file: path (text); answers text.
CommandAnswer inspect_backup_file(Invocation& in) {
  [[maybe_unused]] auto& path = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::inspect_backup_file(in.env, path));
}

// find_previous_backup: no keys; answers an optional text.
CommandAnswer find_previous_backup(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::find_previous_backup(in.env));
}

// dismiss_previous_backup: no keys; answers nothing.
CommandAnswer dismiss_previous_backup(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::dismiss_previous_backup(in.env));
}

// export_settings_encrypted: path (text), passphrase (text); answers nothing.
CommandAnswer export_settings_encrypted(Invocation& in) {
  [[maybe_unused]] auto& path = in.arg<std::string>(0);
  [[maybe_unused]] auto& passphrase = in.arg<std::string>(1);
  return not_available();  // return answer(bjw::export_settings_encrypted(in.env, path, passphrase));
}

// import_settings_from_path: path (text), passphrase (optional text); answers ImportSummaryDto.
CommandAnswer import_settings_from_path(Invocation& in) {
  [[maybe_unused]] auto& path = in.arg<std::string>(0);
  [[maybe_unused]] auto& passphrase = in.arg<std::optional<std::string>>(1);
  return not_available();  // return answer(bjw::import_settings_from_path(in.env, path, passphrase));
}

}  // namespace bjw::handlers
