#pragma once
// The advisory lock of one running instance: flock on a lock file, taken once
// per process and held until the process ends (the descriptor is never
// closed; a child made by fork shares it, exec does not inherit it). The
// stores take it on the configuration folder's lock file before they touch a
// file there; the shell's single-instance guard takes the same lock file.
#include <filesystem>

#include "records/error.h"

namespace bjw::platform {

inline constexpr const char* instance_lock_name = "instance.lock";

// Takes the lock on `lock_file` (created 0600 when missing, symlinks not
// followed) for this process. True when this call took it, false when the
// process held it already. Another process holding it: with `wait` the call
// blocks until that one ends, else it fails with "von einem anderen laufenden
// Programm gesperrt". Thread-safe.
Result<bool> hold_instance_lock(const std::filesystem::path& lock_file, bool wait = false);

}  // namespace bjw::platform
