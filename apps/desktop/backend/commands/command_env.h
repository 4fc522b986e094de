#pragma once
// What the command handlers get of the running application, besides their
// decoded arguments: the application handle of the scans (state, stores,
// events, tray counts, clock, mail access), the native shell, and what the AI
// commands read. One per process, made at set-up; it must outlive every
// command task. Members needed by later commands are added at the end.
#include <functional>
#include <memory>

#include "llm/models/app_folders.h"
#include "commands/model_download.h"
#include "commands/server_upkeep.h"
#include "llm/server/lemonade_discovery.h"
#include "records/ai_records.h"
#include "runtime/blocking_pool.h"
#include "handle/app_handle.h"
#include "shell/app_shell.h"
#include "update/update_check.h"

namespace bjw {

struct BackupApp;  // backup/backup_app.h

struct CommandEnv {
  // The model server's discovery, the hardware probe, the download services,
  // the release listing and the updater are given, the program's real ones or
  // a test's fakes: none falls back to the real service.
  CommandEnv(AppHandle& app, AppShell& shell, const AppFolders& folders, BlockingPool& pool,
             LemonadeDiscovery discovery, std::function<HardwareInfoDto()> detect_hardware,
             DownloadServices downloads, ReleaseListing releases, UpdateService update,
             std::shared_ptr<BackupApp> backup)
      : app(app),
        shell(shell),
        folders(folders),
        pool(pool),
        discovery(std::move(discovery)),
        detect_hardware(std::move(detect_hardware)),
        downloads(std::move(downloads)),
        releases(std::move(releases)),
        backup(std::move(backup)),
        update(std::move(update)) {}

  AppHandle& app;
  AppShell& shell;
  const AppFolders& folders;       // models folder, LM Studio's folders, the home folder
  BlockingPool& pool;              // blocking work: model loads, key derivation, probes
  LemonadeDiscovery discovery;     // the local model server's discovery and start
  std::function<HardwareInfoDto()> detect_hardware;
  DownloadServices downloads;    // catalogue lookup, stall limit and redirects of model downloads
  ReleaseListing releases;       // where check_ai_tool_updates asks
  std::shared_ptr<BackupApp> backup;  // the backup commands' handle; empty: they answer not available
  UpdateService update;
};

}  // namespace bjw
