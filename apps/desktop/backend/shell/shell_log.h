#pragma once
// The log target of the program's start-up and of its shell; a part of the
// shell with lines of its own logs under "<target>::<part>".
#include <memory>
#include <string>
#include <string_view>

#include "runtime/module_log.h"

namespace bjw {

inline constexpr std::string_view kShellLogTarget = "brenvia_junkwarden";

// The logger of that target.
inline std::shared_ptr<spdlog::logger> shell_log() { return module_logger(std::string(kShellLogTarget)); }

inline std::string shell_log_target(std::string_view part) {
  return std::string(kShellLogTarget) + "::" + std::string(part);
}

}  // namespace bjw
