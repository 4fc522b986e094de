#pragma once
// The program's start: environment, logging, the context thread, the single
// instance, GTK and the set-up of the application, then the event loop.
#include <memory>

#include "update/update_check.h"

namespace bjw {
class AppFolders;
struct CommandEnv;
class AppShell;
class BlockingPool;
class Clock;
class EventSink;
class HardwareProbe;
class AppHandle;
class MailAccess;
class StorageContext;
class TrayCountsSink;
}  // namespace bjw

namespace bjw::app {

struct BridgeCall;

// Hands one call of the page to the command dispatch; false for an unknown name.
bool dispatch_bridge_call(CommandEnv& env, BridgeCall& call);

// What the back end is built from. Everything referred to must outlive every
// scan and command.
struct BackEndParts {
  AppState& state;
  StorageContext& storage;
  EventSink& events;
  TrayCountsSink& tray;
  AppShell& shell;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<MailAccess> mail;
  const AppFolders& folders;
  BlockingPool& pool;
  const HardwareProbe& probe;  // on the pool
  UpdateService update;
};

// The back end's handles, each complete; `app` outlives `commands`.
struct BackEnd {
  std::shared_ptr<AppHandle> app;
  std::unique_ptr<CommandEnv> commands;
};

// Builds, in this order: the engine services that load a model (on the
// pool), asking the hardware through `probe` as the commands do; the
// application handle, whose account scans end with the throttled update
// check; the backup commands' handle with the update scheduler's restart;
// the commands' environment.
BackEnd build_back_end(BackEndParts parts);

// Does not return: the process ends with 0 (tray quit, second start), 101
// (context failed) or 1 (no display, set-up failed).
[[noreturn]] void run(int argc, char** argv);

}  // namespace bjw::app
