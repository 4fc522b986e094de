#include "commands/update_commands.h"

#include "storage/settings_store.h"
#include "update/update_install.h"
#include "update/update_scheduler.h"

namespace bjw {

Result<std::string> check_for_update(CommandEnv& env, const StopToken& stop) {
  auto found = check_update_with_notes(env.app.state, env.update, stop);
  if (!found) return std::unexpected(found.error());
  return available_update_json(*found);
}

std::string get_available_update(CommandEnv& env) {
  return available_update_json(env.app.state.available_update.copy());
}

Result<void> install_update(CommandEnv& env, const StopToken& stop) {
  return std::unexpected(install_latest_update(env.app.events, env.app.clock, env.update, stop));
}

Result<void> set_update_auto_install(CommandEnv& env, bool enabled) {
  SettingsWrite write(env.app.storage);
  if (auto saved = save_update_auto_install(write, enabled); !saved) return saved;
  env.app.state.update_auto_install.set(enabled);
  return {};
}

Result<void> set_update_check_interval(CommandEnv& env, const std::optional<std::string>& interval) {
  if (interval && *interval != "daily" && *interval != "weekly" && *interval != "monthly") {
    return fail(ErrorCode::invalid_interval);
  }
  {
    SettingsWrite write(env.app.storage);
    if (auto saved = save_update_check_interval(write, interval); !saved) return saved;
    env.app.state.update_check_interval.set(interval);
  }
  restart_update_scheduler(env.app.shared_from_this(), env.update);
  return {};
}

}  // namespace bjw
