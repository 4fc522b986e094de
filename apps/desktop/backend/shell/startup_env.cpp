#include "shell/startup_env.h"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/crash_dumps.h"
#include "runtime/log_escape.h"
#include "runtime/program_env.h"

namespace bjw {
namespace {

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool dotenv_name_allowed(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kOwn = {"SPDLOG_LEVEL", "NO_COLOR", "LEMONADE_HOST",
                                                           "LEMONADE_PORT", "LEMONADE_API_KEY"};
  // A NUL would end the name where setenv reads it: "BJW_KEEP_CORE_DUMPS\0x" is
  // no name of ours.
  if (name.find('\0') != std::string_view::npos) return false;
  return std::ranges::find(kOwn, name) != kOwn.end() || (name.starts_with("BJW_") && name.size() > 4);
}

std::string dotenv_ignored_text(std::string_view name) {
  if (name == platform::kKeepCoreDumpsVariable)
    return std::string(".env: Variable ") + platform::kKeepCoreDumpsVariable +
           " ignoriert, Speicherabbilder lassen sich nur in der Umgebung des Programms einschalten";
  std::string shown(name.substr(0, 100));
  for (char& c : shown)
    if (c < 0x20 || c > 0x7e) c = '?';
  return ".env: Variable " + shown + " ignoriert, dort werden nur Variablen des Programms gesetzt";
}

// A dozen lines: no Debian package reads .env files for C++.
std::vector<std::string> load_dotenv(const std::filesystem::path& file) {
  std::vector<std::string> ignored;
  std::ifstream in(file);
  if (!in) return ignored;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key.empty() || key.find_first_of(" \t") != std::string::npos) continue;
    // Crash dumps hold the account passwords: a file that someone left in
    // the folder the program starts from must not switch them on.
    if (!dotenv_name_allowed(key) || key == platform::kKeepCoreDumpsVariable) {
      ignored.push_back(key);
      continue;
    }
    ::setenv(key.c_str(), value.c_str(), 0);
  }
  return ignored;
}

std::string crash_dumps_kept_text() {
  return std::string(platform::kKeepCoreDumpsVariable) +
         "=1: Speicherabbilder bei einem Absturz bleiben an; sie können Passwörter und Mails enthalten";
}

void keep_program_variables_private() { keep_out_of_environment(dotenv_name_allowed); }

void setup_logging() {
  const char* no_color = std::getenv("NO_COLOR");
  std::shared_ptr<spdlog::logger> logger;
  if (no_color != nullptr && no_color[0] != '\0')
    logger = spdlog::stdout_logger_mt("brenvia_junkwarden");
  else
    logger = spdlog::stdout_color_mt("brenvia_junkwarden");
  // On the sinks, which every module logger shares: no value can break a line.
  logger->set_formatter(escaping_log_formatter(std::make_unique<spdlog::pattern_formatter>()));
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
}

}  // namespace bjw
