#pragma once
// The update check with release notes in the page's language, and what the
// update code gets of the running application: how to obtain the updater and
// where the translated notes lie.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/self_updater.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "storage/state.h"

namespace bjw {


struct UpdateService {
  std::function<Result<std::unique_ptr<platform::SelfUpdater>>()> obtain_updater;
  std::string notes_url;
  platform::HttpsLimits notes_limits{.require_status_200 = false};  // 1 MiB, 30 s, any status
};

// The real updater from `config`; unset server or key fails on obtaining it.
UpdateService make_update_service(platform::UpdaterConfig config);

// Asks the updater; when it offers a newer version, picks the notes for the
// UI language from notes-i18n.json (else the manifest's notes) and stores the
// result in `available_update` (cleared when nothing is newer; a failure
// leaves it). Logs nothing.
Result<std::optional<AvailableUpdate>> check_update_with_notes(AppState& state, UpdateService& service,
                                                                  const StopToken& stop);

// {"version":…,"notes":…} or null.
std::string available_update_json(const std::optional<AvailableUpdate>& update);

}  // namespace bjw
