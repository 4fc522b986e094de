#pragma once
// The real self-updater: reads the signed manifest on the update server,
// checks the offered package's signature (key id, global signature, and the
// version and target bound in its trusted comment) before and after the
// download, and leaves replacing and restarting the program to the platform.
#include <memory>
#include <string>

#include "platform/self_updater.h"
#include "records/error.h"

namespace bjw {

inline constexpr const char* kNotesPath = "/brenviajunkwarden/updates/notes-i18n.json";

// notes-i18n.json on the manifest's server (scheme, host and port kept).
std::string notes_url(const platform::UpdaterConfig& config);

// Fails with a German text when the server or key is not set up or invalid.
Result<std::unique_ptr<platform::SelfUpdater>> make_self_updater(const platform::UpdaterConfig& config);

}  // namespace bjw
