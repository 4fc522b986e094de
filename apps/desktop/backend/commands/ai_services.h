#pragma once
// What the AI commands (engine settings, models, model list, downloads, the
// local server's upkeep) use besides the application state: the platform's
// folders, the model server's discovery and the hardware probe (in the
// program a HardwareProbe on the blocking pool). Taken from the command
// environment; tests build their own with fake folders and hardware.
#include <functional>

#include "app_folders.h"
#include "lemonade_discovery.h"
#include "records/ai_records.h"

namespace bjw {

inline constexpr const char* kCommandsLogTarget = "commands";

struct AiServices {
  const AppFolders& folders;    // models folder, LM Studio's folders
  LemonadeDiscovery discovery;  // finding (and starting) the local model server
  std::function<HardwareInfoDto()> detect_hardware;
};

}  // namespace bjw
