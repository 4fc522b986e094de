#pragma once
// The script the shell injects into the top frame of its own page: the
// page's bridge object (__BJW_BRIDGE__: invoke, listen, openUrl, saveDialog,
// openDialog) and the link-click handler of the opener.
namespace bjw::app {
extern const char* const kBridgeScript;
}  // namespace bjw::app
