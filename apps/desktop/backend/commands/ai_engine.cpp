#include "commands/ai_engine.h"

#include "catalog.h"
#include "lemonade_client.h"
#include "text/unicode.h"

namespace bjw {

Result<EngineSettings> check_engine_settings(std::string_view mode, const std::optional<std::string>& lemonade_url,
                                             std::string_view lemonade_backend) {
  EngineSettings settings;
  if (mode == "auto") {
    settings.mode = EngineMode::Auto;
  } else if (mode == "embedded") {
    settings.mode = EngineMode::Embedded;
  } else if (mode == "lemonade") {
    settings.mode = EngineMode::Lemonade;
  } else {
    return fail("Unbekannter Engine-Modus: " + std::string(mode));
  }
  if (lemonade_backend != "cpu" && lemonade_backend != "vulkan" && lemonade_backend != "auto" &&
      lemonade_backend != "rocm" && lemonade_backend != "cuda") {
    return fail("Unbekanntes Lemonade-Backend: " + std::string(lemonade_backend));
  }
  settings.lemonade_backend = std::string(lemonade_backend);
  if (lemonade_url) {
    const std::string_view trimmed = trim(*lemonade_url);
    if (!trimmed.empty()) {
      if (!is_local_lemonade_url(trimmed)) return fail(std::string(kLemonadeNotLocalText));
      settings.lemonade_url = std::string(trimmed);
    }
  }
  return settings;
}

bool engine_must_go(EngineMode new_mode, const std::optional<std::string>& selected_model_id,
                    bool model_chosen_by_user, LoadedEngineKind loaded) {
  if (selected_model_id && split_model_id(*selected_model_id).form == ModelIdForm::lemonade) return true;
  switch (new_mode) {
    case EngineMode::Lemonade: return true;
    case EngineMode::Auto: return !model_chosen_by_user;
    case EngineMode::Embedded: return loaded == LoadedEngineKind::server;  // scans must stop using the server
  }
  return false;
}

}  // namespace bjw
