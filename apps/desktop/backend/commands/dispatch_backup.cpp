// Handlers of the backup commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the application has no
// backup handle. Bodies are called qualified (bjw::name): each handler bears
// its command's name.
#include <sodium.h>

#include "backup/backup_commands.h"
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"

namespace bjw::handlers {
namespace {

// The decoded passphrase moves into a text that is wiped when it goes; the
// argument's own buffer is wiped at once.
platform::SecretText take_secret(std::string& text) {
  platform::SecretText secret{std::string(text)};
  sodium_memzero(text.data(), text.capacity());
  text.clear();
  return secret;
}

}  // namespace

// default_backup_dir: no keys; answers text.
CommandAnswer default_backup_dir(Invocation& in) {
  if (!in.env.backup) return not_available();
  return answer(bjw::default_backup_dir(*in.env.backup));
}

// inspect_backup_file: path (text); answers text. The read is capped (256 MiB).
CommandAnswer inspect_backup_file(Invocation& in) {
  auto& path = in.arg<std::string>(0);
  return answer(bjw::inspect_backup_file(path));
}

// find_previous_backup: no keys; answers an optional text.
CommandAnswer find_previous_backup(Invocation& in) {
  if (!in.env.backup) return not_available();
  return answer_value(bjw::find_previous_backup(*in.env.backup));
}

// dismiss_previous_backup: no keys; answers nothing.
CommandAnswer dismiss_previous_backup(Invocation& in) {
  if (!in.env.backup) return not_available();
  return answer(bjw::dismiss_previous_backup(*in.env.backup));
}

// export_settings_encrypted: path (text), passphrase (text); answers nothing.
CommandAnswer export_settings_encrypted(Invocation& in) {
  auto& path = in.arg<std::string>(0);
  auto passphrase = take_secret(in.arg<std::string>(1));
  if (!in.env.backup) return not_available();
  return answer(bjw::export_settings_encrypted(*in.env.backup, path, std::move(passphrase)));
}

// import_settings_from_path: path (text), passphrase (optional text); answers ImportSummaryDto.
CommandAnswer import_settings_from_path(Invocation& in) {
  auto& path = in.arg<std::string>(0);
  auto& given = in.arg<std::optional<std::string>>(1);
  std::optional<platform::SecretText> passphrase;
  if (given) passphrase = take_secret(*given);
  if (!in.env.backup) return not_available();
  return answer(bjw::import_settings_from_path(*in.env.backup, path, std::move(passphrase)));
}

}  // namespace bjw::handlers
