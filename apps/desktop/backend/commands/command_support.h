#pragma once
// What the command bodies share besides the state: the settings-file write
// lock. (The account copy, copy_account, sits beside the state.)
#include <mutex>

#include "storage/state.h"

namespace bjw {

// Held by every command that writes the settings file from the file write
// until its change of the application state is made, so that two commands
// that change the same setting or list leave the file and the state with the
// same, later value. It is the outermost lock: taken while holding no other,
// and only the settings file's save lock and one state field's lock are taken
// inside it, one after the other.
std::mutex& settings_write_lock();

}  // namespace bjw
