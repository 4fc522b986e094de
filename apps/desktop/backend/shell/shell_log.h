#pragma once
// The log target of the program's start-up and of its shell; a part of the
// shell with lines of its own logs under "<target>::<part>".
#include <string>
#include <string_view>

namespace bjw {

inline constexpr std::string_view kShellLogTarget = "brenvia_junkwarden";

inline std::string shell_log_target(std::string_view part) {
  return std::string(kShellLogTarget) + "::" + std::string(part);
}

}  // namespace bjw
