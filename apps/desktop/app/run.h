#pragma once
// The program's start: environment, logging, the context thread, the single
// instance, GTK and the set-up of the application, then the event loop.
namespace bjw {
struct CommandEnv;
}

namespace bjw::app {

struct BridgeCall;

// Hands one call of the page to the command dispatch; false for an unknown name.
bool dispatch_bridge_call(CommandEnv& env, BridgeCall& call);

// Does not return: the process ends with 0 (tray quit, second start), 101
// (context failed) or 1 (no display, set-up failed).
[[noreturn]] void run(int argc, char** argv);

}  // namespace bjw::app
