#pragma once
// What the AI commands (engine settings, models, model list, downloads, the
// local server's upkeep) use besides the application state: the platform's
// folders, the model server's discovery and the hardware probe. One per
// process; tests build their own with fake folders and hardware.
#include "app_folders.h"
#include "commands/hardware_probe.h"
#include "lemonade_discovery.h"

namespace bjw {

inline constexpr const char* kCommandsLogTarget = "commands";

struct AiServices {
  const AppFolders& folders;    // models folder, LM Studio's folders
  LemonadeDiscovery discovery;  // finding (and starting) the local model server
  const HardwareProbe& hardware;
};

}  // namespace bjw
