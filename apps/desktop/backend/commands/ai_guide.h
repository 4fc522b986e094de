#pragma once
// The AI set-up guide (command get_ai_guide): four ways to run stage 2 on
// this machine ("lemonade", "lmstudio", "nvidia", "cpu"), each with its models
// rated for this machine, LM Studio's installation and a recommended way.
// Gathers everything afresh on each call and stores nothing. Blocking (server
// requests, folder scans, the LM Studio version query); thread-safe.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "llm/models/app_folders.h"
#include "llm/server/lemonade_discovery.h"
#include "records/ai_records.h"
#include "records/error.h"
#include "runtime/blocking_pool.h"
#include "runtime/stop.h"
#include "storage/state.h"
#include "text/texts.h"

namespace bjw {

// What the guide reads besides the application state.
struct AiGuideServices {
  const AppFolders& folders;                      // models folder, LM Studio's folders, the home folder
  LemonadeDiscovery discovery;                    // the server is looked for, never started
  BlockingPool& pool;                             // the LM Studio detection runs there
  std::function<HardwareInfoDto()> detect_hardware;
};

// Fails only when the models folder cannot be determined (its error's text).
Result<AiGuideDto> get_ai_guide(AppState& state, bool want_versions, const AiGuideServices& services,
                                const StopToken& stop);

// One row: the suitability assessment's score, label and notes, and the
// blocked reason when the machine has too little memory for it.
GuideModelDto build_guide_model_entry(std::optional<std::string> id, std::string name, std::uint64_t size_mb,
                                      bool is_catalog_model, bool available, std::optional<std::string> search_term,
                                      const HardwareInfoDto& hardware, Lang language);

// Stable: higher score first, then available rows, else insertion order.
void sort_guide_models(std::vector<GuideModelDto>& rows);

// LM Studio is installed when <home>/.lmstudio/bin/lms is a regular file; its
// version (only when asked for) is the trimmed first line that "lms version"
// prints (argv, no shell, 10 s; exit 0 and not empty only).
LmStudioInfoDto detect_lmstudio(bool want_version, const std::filesystem::path& home, const StopToken& stop);

}  // namespace bjw
