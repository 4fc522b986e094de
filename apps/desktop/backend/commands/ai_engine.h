#pragma once
// The AI engine settings commands: set_ai_engine_settings (mode, server
// address and back-end, with the engine reloaded when the change calls for
// it), recheck_ai_engine, get_ai_engine_info and set_gpu_enabled (a build
// without GPU inference). Blocking; thread-safe; the llm lock is held only
// while fields are copied or changed.
#include <optional>
#include <string>
#include <string_view>

#include "llm/server/lemonade_discovery.h"
#include "records/ai_records.h"
#include "records/error.h"
#include "records/settings.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// The engine settings after the checks, in this order: the mode ("auto",
// "embedded", "lemonade" exactly, else "Unbekannter Engine-Modus: {}"), the
// back-end ("cpu", "vulkan", "auto", "rocm", "cuda" exactly, else
// "Unbekanntes Lemonade-Backend: {}"), the address (Unicode white space
// trimmed; empty is none; otherwise it must be local, else the privacy text).
struct EngineSettings {
  EngineMode mode = EngineMode::Auto;
  std::optional<std::string> lemonade_url;
  std::string lemonade_backend;
  bool operator==(const EngineSettings&) const = default;
};
Result<EngineSettings> check_engine_settings(std::string_view mode, const std::optional<std::string>& lemonade_url,
                                             std::string_view lemonade_backend);

enum class LoadedEngineKind : std::uint8_t { none, embedded, server };

// Whether new settings make the loaded engine go (and the engine be made
// ready again): a server model is selected, the new mode is "lemonade", the
// new mode is "auto" without a model the user chose, or the new mode is
// "embedded" while a server engine (the automatic choice's) is loaded.
bool engine_must_go(EngineMode new_mode, const std::optional<std::string>& selected_model_id, bool model_chosen_by_user,
                    LoadedEngineKind loaded);

// The checks, then the settings file, then the state; when the engine must
// go it is dropped (with the automatic choice's record and stamp) and made
// ready again, whose failure answers "Modell konnte nicht geladen werden: {}"
// with the new settings kept. A failed check or write changes nothing.
Result<void> set_ai_engine_settings(AppHandle& app, std::string_view mode, const std::optional<std::string>& lemonade_url,
                                    std::string_view lemonade_backend, const StopToken& stop);

// Looks for the local server again (starting an installed one) unless the
// mode is "embedded", then repeats the automatic choice when it applies and
// no server engine is loaded. Outcomes are dropped; never fails.
void recheck_ai_engine(AppHandle& app, const StopToken& stop);

// The engine settings, the main GPU's vendor and what the running local
// server reports; every probe's failure leaves its fields at their defaults.
// `discovery` names where the installed server program may be.
AiEngineInfoDto get_ai_engine_info(AppHandle& app, const LemonadeDiscovery& discovery, const StopToken& stop);

// true always fails with no_gpu_build and changes nothing; false stores
// the flag and reloads a selected embedded model (its failure text unchanged).
Result<void> set_gpu_enabled(AppHandle& app, bool enabled, const StopToken& stop);

}  // namespace bjw
