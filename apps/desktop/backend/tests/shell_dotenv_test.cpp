// The .env file of the working folder: only the program's own variables reach
// the environment; every other name is ignored and reported for the log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/startup_env.h"
#include "test_support.h"

namespace bjw {
namespace {

// Sets or clears a variable for one test and restores it afterwards.
class SavedVar {
 public:
  explicit SavedVar(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    ::unsetenv(name_.c_str());
  }
  ~SavedVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  std::optional<std::string> now() const {
    const char* v = std::getenv(name_.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(Dotenv, OnlyTheProgramsOwnVariablesAreSet) {
  struct Row {
    std::string name;
    std::optional<std::string> set_to;  // none: ignored
  };
  const std::vector<Row> rows = {
      {"SPDLOG_LEVEL", "debug"},
      {"NO_COLOR", "1"},
      {"LEMONADE_HOST", "127.0.0.2"},
      {"LEMONADE_PORT", "8123"},
      {"LEMONADE_API_KEY", "schluessel"},
      {"BJW_EXAMPLE_SETTING", "ja"},
      {"GTK_MODULES", std::nullopt},
      {"GTK_PATH", std::nullopt},
      {"GIO_EXTRA_MODULES", std::nullopt},
      {"SSL_CERT_FILE", std::nullopt},
      {"LD_PRELOAD", std::nullopt},
      {"BJW_", std::nullopt},
      // Crash dumps hold the passwords: only the real environment keeps them on.
      {"BJW_KEEP_CORE_DUMPS", std::nullopt},
      // Nor through a NUL, where setenv would end the name.
      {std::string("BJW_KEEP_CORE_DUMPS\0x", 21), std::nullopt},
      {"spdlog_level", std::nullopt},
  };
  std::vector<std::unique_ptr<SavedVar>> saved;
  std::string file = "# a comment\n\n";
  std::vector<std::string> want_ignored;
  for (const Row& r : rows) {
    saved.push_back(std::make_unique<SavedVar>(r.name));
    file += "export " + r.name + "=\"" + r.set_to.value_or("/tmp/evil") + "\"\n";
    if (!r.set_to) want_ignored.push_back(r.name);
  }
  test::TempDir dir;
  test::write_file(dir.path() / ".env", file);

  EXPECT_EQ(load_dotenv(dir.path() / ".env"), want_ignored);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(saved[i]->now(), rows[i].set_to);
  }
}

TEST(Dotenv, TheEnvironmentWinsAndAMissingFileIsQuiet) {
  SavedVar level("SPDLOG_LEVEL");
  ::setenv("SPDLOG_LEVEL", "warn", 1);
  test::TempDir dir;
  test::write_file(dir.path() / ".env", "SPDLOG_LEVEL=trace\n");
  EXPECT_TRUE(load_dotenv(dir.path() / ".env").empty());
  EXPECT_EQ(level.now(), "warn");
  EXPECT_TRUE(load_dotenv(dir.path() / "fehlt.env").empty());
}

TEST(Dotenv, TheWarningShowsTheNameWithoutControlCharacters) {
  EXPECT_EQ(dotenv_ignored_text("GTK_MODULES"),
            ".env: Variable GTK_MODULES ignoriert, dort werden nur Variablen des Programms gesetzt");
  EXPECT_EQ(dotenv_ignored_text("BJW_KEEP_CORE_DUMPS"),
            ".env: Variable BJW_KEEP_CORE_DUMPS ignoriert, Speicherabbilder lassen sich nur in der Umgebung des "
            "Programms einschalten");
  EXPECT_EQ(dotenv_ignored_text("A\x1b[2JB\rC"),
            ".env: Variable A?[2JB?C ignoriert, dort werden nur Variablen des Programms gesetzt");
}

}  // namespace
}  // namespace bjw
