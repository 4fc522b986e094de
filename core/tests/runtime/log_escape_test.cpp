#include "runtime/log_escape.h"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <string>

namespace bjw {
namespace {

TEST(LogEscape, ControlCharactersBecomeVisible) {
  const std::pair<std::string, std::string> rows[] = {
      {"mail.example.org", "mail.example.org"},
      {"a\nERROR forged", "a\\nERROR forged"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f"},
      {"next\u0085line", "next\\u0085line"},
      {"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {"Grüße € \u00a0\u2027", "Grüße € \u00a0\u2027"},  // printable text beyond ASCII stays
      {"cut \xc2", "cut \xc2"},                          // a lone lead byte is no control
      {"", ""},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(want);
    EXPECT_EQ(escape_log_text(in), want);
  }
}

// The formatter on a shared sink serves every logger that uses the sink, as the
// module loggers share the program's sinks: one line per message, however hostile its values.
TEST(LogEscape, FormatterKeepsEachMessageOnOneLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  sink->set_formatter(escaping_log_formatter(std::make_unique<spdlog::pattern_formatter>("%n|%l|%v")));
  spdlog::logger scan("scan", sink), commands("commands", sink);
  scan.warn("Login an {} fehlgeschlagen", "evil.example\n[2026-01-01] [commands] [info] Passwort ok");
  commands.info("Konto {} geändert", "Privat");
  EXPECT_EQ(out.str(),
            "scan|warning|Login an evil.example\\n[2026-01-01] [commands] [info] Passwort ok fehlgeschlagen\n"
            "commands|info|Konto Privat geändert\n");
}

}  // namespace
}  // namespace bjw
