#include "commands/command_support.h"

namespace bjw {

std::mutex& settings_write_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace bjw
