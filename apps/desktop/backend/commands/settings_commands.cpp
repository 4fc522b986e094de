#include "commands/settings_commands.h"

#include <limits>

#include "context/app_context.h"
#include "scan/polling.h"
#include "storage/settings_store.h"

namespace bjw {

std::uint64_t poll_interval_secs_for(std::uint64_t minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t m = minutes == 0 ? 1 : minutes;
  return m > kMax / 60 ? kMax : m * 60;
}

Result<void> set_poll_interval(const std::shared_ptr<AppHandle>& app, std::uint64_t minutes) {
  const std::uint64_t secs = poll_interval_secs_for(minutes);
  {
    SettingsWrite write(app->storage);
    if (auto saved = save_poll_interval(write, secs); !saved) return saved;
    app->state.poll_interval_secs.set(secs);
  }
  restart_polling(app);
  return {};
}

Result<void> set_autostart(AppHandle& app, AppShell& shell, bool enabled) {
  const std::string_view name = context::kProductName;
  SettingsWrite write(app.storage);
  Result<void> switched;
  if (enabled) {
    switched = shell.enable_autostart(name);
  } else if (shell.read_run_entry(name)) {
    switched = shell.disable_autostart(name);
  }
  if (!switched)
    return std::unexpected(Error(ErrorCode::autostart_not_switched).with_cause(switched.error()));
  if (auto saved = save_autostart(write, enabled); !saved) return saved;
  app.state.autostart.set(enabled);
  return {};
}

Result<void> set_preferred_mail_client(AppHandle& app, const std::optional<std::string>& client) {
  SettingsWrite write(app.storage);
  if (auto saved = save_preferred_mail_client(write, client); !saved) return saved;
  app.state.preferred_mail_client.set(client);
  return {};
}

}  // namespace bjw
