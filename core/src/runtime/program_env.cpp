/*
 * Look-ups try the kept table first and fall back to the process environment, so a moved variable
 * is still found once the environment no longer has it. The table and its mutex are function-local
 * statics, built on first use.
 */
#include "runtime/program_env.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

extern char** environ;

namespace bjw {
namespace {

std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::string, std::less<>>& table() {
  static std::map<std::string, std::string, std::less<>> kept;
  return kept;
}

}  // namespace

std::optional<std::string> program_variable(std::string_view name) {
  {
    std::lock_guard lock(table_lock());
    if (auto it = table().find(name); it != table().end()) return it->second;
  }
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

void keep_out_of_environment(const std::function<bool(std::string_view name)>& own) {
  // Names are gathered first because unsetenv changes the array the loop walks. `own` runs under
  // the table lock, so it must not call program_variable.
  std::vector<std::string> names;
  std::lock_guard lock(table_lock());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || !own(text.substr(0, eq))) continue;
    table().insert_or_assign(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    names.emplace_back(text.substr(0, eq));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace bjw
