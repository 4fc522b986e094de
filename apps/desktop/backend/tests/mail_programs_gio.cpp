// The mail programs through GIO, on fake desktop entries whose scripts record
// their arguments. GLib reads the XDG folders once per process, so the
// folders are set up once for the whole suite, before GLib is first asked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "shell/mail_programs.h"
#include "test_support.h"

namespace bjw {
namespace {

// Tests start real handler scripts in separate processes and learn what they received from the
// record files. The folder and the environment are shared by the suite; the records are cleared
// before each test.
class MailPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("bjw-mail");
    const auto& d = dir_->path();
    const auto apps = d / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(d / "config");
    std::filesystem::create_directories(d / "bin");
    // Stands in for the system-wide data and config folders, so programs installed on the machine
    // do not show up in the results.
    std::filesystem::create_directories(d / "empty");
    // Each handler script writes one line per argument to its own record file.
    for (const char* name : {"goodmail", "othermail"}) {
      const auto script = d / "bin" / name;
      // The script writes to a .tmp file and renames it when complete. As wait_for looks only for
      // the final name, it cannot read a half-written record.
      test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                   (d / (std::string(name) + ".args")).string() + ".tmp\"\nmv \"" +
                                   (d / (std::string(name) + ".args")).string() + ".tmp\" \"" +
                                   (d / (std::string(name) + ".args")).string() + "\"\n");
      // The entries run the scripts directly, so they need the execute permission.
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // GIO replaces %u with the link, or with nothing when there is none; --compose is passed
    // either way.
    test::write_file(apps / "goodmail.desktop",
                     "[Desktop Entry]\nType=Application\nName=Good Mail\nExec=" + (d / "bin" / "goodmail").string() +
                         " --compose %u\nMimeType=x-scheme-handler/mailto;\n");
    test::write_file(apps / "othermail.desktop",
                     "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=" + (d / "bin" / "othermail").string() +
                         " run other.Mail %u\nMimeType=x-scheme-handler/mailto;\n");
    // Shares the name Other Mail but lacks the fixed arguments, so a record shows which of the two
    // entries was started.
    test::write_file(apps / "samename.desktop",
                     "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=" + (d / "bin" / "othermail").string() +
                         " %u\nMimeType=x-scheme-handler/mailto;\n");
    // A handler whose program is gone.
    test::write_file(apps / "brokenmail.desktop",
                     "[Desktop Entry]\nType=Application\nName=Broken Mail\nExec=" + (d / "bin" / "missing").string() +
                         " %u\nMimeType=x-scheme-handler/mailto;\n");
    // The index that update-desktop-database keeps beside the entries.
    test::write_file(apps / "mimeinfo.cache",
                     "[MIME Cache]\nx-scheme-handler/mailto=goodmail.desktop;othermail.desktop;samename.desktop;"
                     "brokenmail.desktop;\n");
    // Makes goodmail the default, which the tests for an empty name, a missing program and a start
    // without a link rely on.
    test::write_file(d / "config" / "mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/mailto=goodmail.desktop\n");
    ::setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (d / "empty").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (d / "empty").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static void TearDownTestSuite() { delete dir_; }
  // Removes old records, as wait_for would otherwise return at once with the arguments of an
  // earlier test.
  void SetUp() override {
    for (const char* name : {"goodmail", "othermail"}) std::filesystem::remove(record(name));
  }

  static std::filesystem::path record(const char* name) { return dir_->path() / (std::string(name) + ".args"); }
  // The arguments the handler got, once it has run (10 s at most).
  static std::optional<std::string> wait_for(const char* name) {
    // The handler runs on its own after the start call returns, so its record has to be polled
    // for: 200 tries, 50 ms apart.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(record(name))) return test::read_file(record(name));
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return std::nullopt;
  }
  static test::TempDir* dir_;
};
test::TempDir* MailPrograms::dir_ = nullptr;

// Four entries give two rows: the two named Other Mail are merged, and Broken Mail is missing
// because its program does not exist.
TEST_F(MailPrograms, ListsEachNameOnceWithTheDefault) {
  auto rows = list_mail_programs();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& r : rows) seen.emplace_back(r.name, r.is_default);
  // Sorted so that the test does not depend on the order of the listing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Good Mail", true}, {"Other Mail", false}}));
}

TEST_F(MailPrograms, ComposeHandsTheLinkAsOneArgument) {
  // The blanks, quotes and semicolon would split the link or start a second command if it ever
  // passed through a shell.
  const std::string link = "mailto:a@example.org?subject=Hallo%20Welt&body=x y \"z\"; rm -rf /";
  // Two entries bear this name; the expected run and other.Mail lines show that othermail.desktop
  // is used, not samename.desktop.
  ASSERT_TRUE(open_mailto_with_program("Other Mail", link));
  const auto args = wait_for("othermail");
  ASSERT_TRUE(args);
  // The fixed Exec arguments stay, the link is one argument.
  EXPECT_EQ(*args, "run\nother.Mail\n" + link + "\n");
}

TEST_F(MailPrograms, EmptyNameUsesTheDefault) {
  // The scheme is accepted in upper case and handed on unchanged.
  ASSERT_TRUE(open_mailto_with_program("", "MAILTO:b@example.org"));
  const auto args = wait_for("goodmail");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, "--compose\nMAILTO:b@example.org\n");
}

// The call still reports success, and the link arrives at the default program, goodmail.
TEST_F(MailPrograms, MissingProgramFallsBackToTheSystemHandler) {
  ASSERT_TRUE(open_mailto_with_program("Broken Mail", "mailto:c@example.org"));
  const auto args = wait_for("goodmail");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, "--compose\nmailto:c@example.org\n");
}

TEST_F(MailPrograms, NonMailtoLinksAreRefusedAndNothingStarts) {
  // The last two are near misses: one lacks the colon, the other begins with a blank.
  for (const char* link : {"https://example.org", "file:///etc/passwd", "/usr/bin/xterm", "mailto", " mailto:x@y"}) {
    SCOPED_TRACE(link);
    // Good Mail can be started, so only the link can be the cause of the refusal.
    auto result = open_mailto_with_program("Good Mail", link);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Mail-Programm konnte nicht gestartet werden: kein mailto-Link");
  }
  // A start after them is the first the handler records: none of them started it before.
  ASSERT_TRUE(open_mailto_with_program("Good Mail", "mailto:last@example.org"));
  // Compares the optional itself, so a handler that never ran fails the check without an empty
  // value being read.
  EXPECT_EQ(wait_for("goodmail"), "--compose\nmailto:last@example.org\n");
}

TEST_F(MailPrograms, StartWithoutALink) {
  // No name selects the default program. With no link, %u disappears and --compose is the only
  // argument left.
  ASSERT_TRUE(start_mail_program(std::nullopt));
  const auto args = wait_for("goodmail");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, "--compose\n");
  // An unknown name is an error here and does not fall back to the default.
  auto unknown = start_mail_program("Nope Mail");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Kein Start-Befehl fuer Mail-Programm 'Nope Mail' gefunden");
}

}  // namespace
}  // namespace bjw
