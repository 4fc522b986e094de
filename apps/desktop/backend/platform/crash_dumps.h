#pragma once
// Keeping the program's memory (account passwords, the data key, mail) out
// of crash dumps. Linux: the process is made non-dumpable (PR_SET_DUMPABLE
// 0): a crash writes no core file, and its /proc files (memory, environment)
// and ptrace belong to root alone, so another process of the same user can
// neither read them nor attach a debugger. Programs it starts are dumpable
// again after their exec. Call once at start, before any thread; the error
// is the system's reason.
#include "records/error.h"

namespace bjw::platform {

// `BJW_KEEP_CORE_DUMPS=1` in the environment keeps the process dumpable, for
// a developer who debugs a crash. Asked before the .env file is read, which
// never sets it.
inline constexpr const char* kKeepCoreDumpsVariable = "BJW_KEEP_CORE_DUMPS";

// Answers whether the process is now non-dumpable (false: the variable kept it dumpable).
Result<bool> keep_memory_out_of_crash_dumps();

}  // namespace bjw::platform
