#pragma once
// A private Secret Service for tests: gnome-keyring-daemon on a private bus
// (peer_process.h's start_bus), an owned process in its own process group
// that the kernel kills when the test process dies. Set HOME (and the XDG
// folders) to a temporary folder first. Used by the keyring tests and the
// loopback bridge.
#include <gio/gio.h>

#include <chrono>
#include <string>
#include <thread>

#include "peer_process.h"

namespace bjw::test {

// Starts gnome-keyring-daemon in the foreground with a keyring unlocked by
// `password` (a new one in a fresh HOME) and
// waits until it owns its bus name; an empty text or the reason. `bus` keeps
// the process's shared connection (the one libsecret uses) while the tests run.
inline std::string start_keyring(OwnedProcess& daemon, GDBusConnection*& bus, const std::string& password) {
  if (!daemon.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password))
    return "gnome-keyring-daemon could not be started";
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string why = std::string("the private bus cannot be reached: ") + error->message;
    g_error_free(error);
    return why;
  }
  // The bus ends before this process does; that must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  std::string why = "gnome-keyring-daemon did not take its bus name within a minute";
  for (int i = 0; i < 600; ++i) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) {
      why.clear();
      break;
    }
    if (!daemon.running()) {
      why = "gnome-keyring-daemon ended (" + daemon.end_text() + ") before it took its bus name (gnome-keyring)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return why;
}

}  // namespace bjw::test
