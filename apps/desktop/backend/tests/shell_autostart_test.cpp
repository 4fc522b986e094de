// The log-in start entry in a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "shell/autostart.h"
#include "test_support.h"

namespace bjw {
namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "autostart");
    // A program file that exists, in a folder with a blank and a "$".
    program_ = dir_.path() / "my apps" / "bjw$1";
    std::filesystem::create_directories(program_.parent_path());
    test::write_file(program_, "#!/bin/sh\n");
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path entry() const { return dir_.path() / "autostart" / "com.quenmoor.brenviajunkwarden.desktop"; }
  void write_entry(const std::string& body) { test::write_file(entry(), "[Desktop Entry]\n" + body); }
  std::string exec_of_file() {
    GKeyFile* file = g_key_file_new();
    std::string out;
    if (g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
      if (exec != nullptr) out = exec;
      g_free(exec);
    }
    g_key_file_free(file);
    return out;
  }

  test::TempDir dir_{"bjw-autostart"};
  std::optional<std::string> saved_;
  std::filesystem::path program_;
  const std::filesystem::path current_ = "/opt/brenvia/bin/brenvia-junkwarden";
};

TEST_F(Autostart, ProgramOfTheExecValue) {
  struct Row {
    const char* exec;
    std::optional<std::string> program;
  };
  const std::vector<Row> rows = {
      {R"("/opt/My App/bjw" --hidden)", "/opt/My App/bjw"},
      {"/usr/bin/bjw ", "/usr/bin/bjw"},
      {R"("/a/b\$c\"d")", "/a/b$c\"d"},
      {R"("/a/100%%")", "/a/100%"},
      {R"("/unterminated)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exec);
    EXPECT_EQ(exec_program(row.exec), row.program);
  }
  EXPECT_EQ(quote_exec_argument("/a b/$x\"%`\\"), R"("/a b/\$x\"%%\`\\")");
}

TEST_F(Autostart, QuotedExecWithArgumentIsInOrder) {
  write_entry("Type=Application\nName=BrenviaJunkwarden\nExec=" + quote_exec_argument(program_) + " --minimized\n");
  const std::string before = test::read_file(entry());
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", current_), false);
  EXPECT_EQ(test::read_file(entry()), before);
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Active);
}

TEST_F(Autostart, UnquotedPathWithTrailingBlankIsInOrder) {
  const std::filesystem::path plain = dir_.path() / "bjw";
  test::write_file(plain, "");
  write_entry("Type=Application\nExec=" + plain.string() + " \n");
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", current_), false);
}

TEST_F(Autostart, DeletedProgramIsRepairedAndOnlyExecChanges) {
  write_entry("Type=Application\nName=BrenviaJunkwarden\nComment=keep me\nHidden=true\nExec=/gone/bjw\n");
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", program_), true);
  EXPECT_EQ(exec_of_file(), quote_exec_argument(program_));
  const std::string text = test::read_file(entry());
  EXPECT_NE(text.find("Comment=keep me"), std::string::npos);
  // The desktop's own switch stays off: a repair does not turn it on.
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::DisabledInWindows);
  // The repaired entry names the program in a way that reads back to it.
  EXPECT_EQ(exec_program(*read_run_entry("BrenviaJunkwarden")), program_.string());
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", program_), false);
}

TEST_F(Autostart, NoExecOrNoFile) {
  write_entry("Type=Application\nName=BrenviaJunkwarden\n");
  EXPECT_EQ(read_run_entry("BrenviaJunkwarden"), std::nullopt);
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Missing);
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", program_), true);
  EXPECT_EQ(exec_of_file(), quote_exec_argument(program_));

  std::filesystem::remove(entry());
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Missing);
  EXPECT_EQ(ensure_autostart_entry("BrenviaJunkwarden", program_), true);
  const std::string text = test::read_file(entry());
  EXPECT_NE(text.find("Type=Application"), std::string::npos);
  EXPECT_NE(text.find("Name=BrenviaJunkwarden"), std::string::npos);
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Active);
}

TEST_F(Autostart, DesktopSwitchesTurnItOff) {
  struct Row {
    const char* keys;
    AutostartState state;
  };
  const std::vector<Row> rows = {
      {"Hidden=true\n", AutostartState::DisabledInWindows},
      {"X-GNOME-Autostart-enabled=false\n", AutostartState::DisabledInWindows},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", AutostartState::Active},
      {"Hidden=maybe\n", AutostartState::Active},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    write_entry("Type=Application\nExec=/usr/bin/true\n" + std::string(row.keys));
    EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), row.state);
  }
}

TEST_F(Autostart, EnableAndDisable) {
  ASSERT_TRUE(enable_autostart_entry("BrenviaJunkwarden", program_));
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Active);
  EXPECT_EQ(exec_program(*read_run_entry("BrenviaJunkwarden")), program_.string());
  ASSERT_TRUE(disable_autostart_entry());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(disable_autostart_entry());  // nothing to delete is no error
}

// An entry that a run from a build folder wrote (its program still there, switched off
// in the desktop's settings): switching autostart on in the installed program writes
// the installed program's path, and the desktop's switch no longer holds it off.
TEST_F(Autostart, SwitchingOnRewritesTheEntryOfAnotherCopy) {
  write_entry("Type=Application\nName=BrenviaJunkwarden\nExec=" + quote_exec_argument(program_) +
              "\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_TRUE(enable_autostart_entry("BrenviaJunkwarden", current_));
  EXPECT_EQ(exec_program(exec_of_file()), current_.string());
  EXPECT_EQ(read_autostart_state("BrenviaJunkwarden"), AutostartState::Active);
}

}  // namespace
}  // namespace bjw
