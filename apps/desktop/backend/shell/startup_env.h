#pragma once
// The first two steps of the program's start: the .env file into the
// environment and the log output.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bjw {

// KEY=VALUE lines (blank lines, "#" comments and a leading "export " allowed;
// a value in single or double quotes loses them). Only the program's own
// variables are set (dotenv_name_allowed): a .env in the folder the program
// starts from must not load code through GTK_MODULES, GIO_EXTRA_MODULES,
// LD_PRELOAD and the like. A variable the environment already holds keeps its
// value. BJW_KEEP_CORE_DUMPS is never taken from the file: only the real
// environment can keep crash dumps on. A missing or unreadable file is ignored. Answers the names it
// ignored, in file order, for the caller to log once logging is set up.
std::vector<std::string> load_dotenv(const std::filesystem::path& file);

// SPDLOG_LEVEL, NO_COLOR, LEMONADE_HOST, LEMONADE_PORT, LEMONADE_API_KEY and
// names that start with "BJW_"; never a name holding NUL.
bool dotenv_name_allowed(std::string_view name);

// After setup_logging: moves the program's variables (dotenv_name_allowed,
// from the .env file or the environment) out of the process environment into
// program_variable, so no child process (web view, model server, mail
// program, browser) inherits LEMONADE_API_KEY or another of them.
void keep_program_variables_private();

// The warning for an ignored name; bytes outside printable ASCII become "?".
std::string dotenv_ignored_text(std::string_view name);

// The line on standard error at every start while the environment keeps
// crash dumps on, whatever the log level.
std::string crash_dumps_kept_text();

// Text lines on standard output, control characters in messages escaped;
// the level filter from SPDLOG_LEVEL (only errors when unset); no colour when
// NO_COLOR is set and not empty.
void setup_logging();

}  // namespace bjw
