// The .env reader at the program's start, over a file of arbitrary bytes:
// only the program's own variables come into the environment
// (dotenv_name_allowed), never the crash-dump switch, and a variable the
// environment already holds keeps its value. Each run's new variables are
// removed again afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/crash_dumps.h"
#include "shell/startup_env.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

void require(bool ok) {
  if (!ok) std::abort();
}

const std::filesystem::path& env_file() {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("bjw-fuzz-dotenv-" + std::to_string(::getpid()));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(env_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static const std::map<std::string, std::string> before = environment();
  (void)bjw::load_dotenv(env_file());
  for (const auto& [name, value] : environment()) {
    const auto old = before.find(name);
    if (old != before.end()) {
      require(old->second == value);
      continue;
    }
    require(bjw::dotenv_name_allowed(name) && name != bjw::platform::kKeepCoreDumpsVariable);
    ::unsetenv(name.c_str());
  }
  return 0;
}
