#pragma once
// The page's update commands.
#include <optional>
#include <string>

#include "commands/command_env.h"

namespace bjw {

// The update check of the page: the AvailableUpdateDto's JSON, or null.
Result<std::string> check_for_update(CommandEnv& env, const StopToken& stop);
// The cached update's JSON, or null; no network.
std::string get_available_update(CommandEnv& env);
// Returns only on failure.
Result<void> install_update(CommandEnv& env, const StopToken& stop);
Result<void> set_update_auto_install(CommandEnv& env, bool enabled);
// "daily", "weekly", "monthly" or nothing; anything else is invalid_interval
// and changes nothing.
Result<void> set_update_check_interval(CommandEnv& env, const std::optional<std::string>& interval);

}  // namespace bjw
