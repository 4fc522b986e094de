#pragma once
// The first two steps of the program's start: the .env file into the
// environment and the log output.
#include <filesystem>

namespace bjw {

// KEY=VALUE lines (blank lines, "#" comments and a leading "export " allowed;
// a value in single or double quotes loses them). A variable the environment
// already holds keeps its value. A missing or unreadable file is ignored.
void load_dotenv(const std::filesystem::path& file);

// Text lines on standard output, control characters in messages escaped;
// the level filter from SPDLOG_LEVEL (only errors when unset); no colour when
// NO_COLOR is set and not empty.
void setup_logging();

}  // namespace bjw
