/*
 * Clears the process's dumpable flag through prctl unless the environment asks to keep it.
 */
#include "platform/crash_dumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bjw::platform {

Result<bool> keep_memory_out_of_crash_dumps() {
  const char* keep = std::getenv(kKeepCoreDumpsVariable);
  // Only the exact text "1" counts; "true" or an empty value does not.
  if (keep && std::string_view(keep) == "1") return false;
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return std::unexpected(Error(ErrorCode::crash_dumps_not_off).with_cause(std::strerror(errno)));
  return true;
}

}  // namespace bjw::platform
