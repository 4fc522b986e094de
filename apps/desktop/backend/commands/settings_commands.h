#pragma once
// The poll interval, the start at log-in and the preferred mail program: each
// written to `config.toml` first and to `AppState` only after the write
// succeeded. Any thread; each takes only its own state lock, after the file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "handle/app_handle.h"
#include "shell/app_shell.h"

namespace bjw {

// max(minutes, 1) x 60 seconds, saturating at the 64-bit maximum (the
// settings file then refuses it with its own text). Polling restarts also when
// the value is unchanged.
std::uint64_t poll_interval_secs_for(std::uint64_t minutes);
Result<void> set_poll_interval(const std::shared_ptr<AppHandle>& app, std::uint64_t minutes);

// The shell's start entry first: enable, or disable when read_run_entry finds
// one. A failing shell answers "Autostart konnte nicht umgeschaltet werden:
// {reason}" and nothing is saved; a failed save leaves the entry switched.
Result<void> set_autostart(AppHandle& app, AppShell& shell, bool enabled);

// None removes the key; the name is stored as given.
Result<void> set_preferred_mail_client(AppHandle& app, const std::optional<std::string>& client);

}  // namespace bjw
