#pragma once
// The program's start: environment, logging, the context thread, the single
// instance, GTK and the set-up of the application, then the event loop.
#include <memory>

namespace bjw {
struct CommandEnv;
class HardwareProbe;
class AppHandle;
}  // namespace bjw

namespace bjw::app {

struct BridgeCall;

// Hands one call of the page to the command dispatch; false for an unknown name.
bool dispatch_bridge_call(CommandEnv& env, BridgeCall& call);

// Gives the commands and the scans what the back end needs of the world:
// hardware probes through `probe` (on the pool), the engine services that
// load a model (on `env.pool`), the backup commands' handle with the update
// scheduler's restart, and the throttled update check after each account
// scan (both use `env.update`). Before any
// scan or command runs; `probe` and everything `env` refers to must outlive them.
void wire_back_end(CommandEnv& env, const std::shared_ptr<AppHandle>& scan, const HardwareProbe& probe);

// Does not return: the process ends with 0 (tray quit, second start), 101
// (context failed) or 1 (no display, set-up failed).
[[noreturn]] void run(int argc, char** argv);

}  // namespace bjw::app
