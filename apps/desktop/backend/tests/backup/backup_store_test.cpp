// The remembered backup location (reader table, exact file bytes, atomic
// replacement) and the default backup folder with the Documents folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "backup/backup_store.h"
#include "platform/credential_store_fake.h"
#include "platform/paths.h"
#include "runtime/clock.h"
#include "test_support.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

// The folder config/app is not created here, so the code under test has to make it. The context
// captures this and refers to creds, so an Env must not be copied or moved.
struct Env {
  explicit Env(std::int64_t wall_secs = 1765800000)
      : clock(std::make_shared<FakeClock>(std::chrono::system_clock::time_point{std::chrono::seconds{wall_secs}})) {}
  test::TempDir tmp;
  platform::FakeCredentialStore creds;
  std::shared_ptr<FakeClock> clock;
  fs::path config = tmp.path() / "config" / "app";
  StorageContext ctx{creds, [this] { return Result<fs::path>(config); }, clock};
  fs::path location() const { return config / "backup_location.json"; }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, which must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. An empty optional means the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BackupLocation, WrittenInTheExactIndentedForm) {
  Env env;
  ASSERT_TRUE(remember_backup_location(env.ctx, "C:\\Users\\anna\\Sicherung \"neu\".bjwbak"));
  // Two spaces of indent, no newline at the end, and backslashes and quotes escaped as JSON
  // requires. The time comes from the fake clock.
  EXPECT_EQ(test::read_file(env.location()),
            "{\n  \"path\": \"C:\\\\Users\\\\anna\\\\Sicherung \\\"neu\\\".bjwbak\",\n  \"saved_at_unix\": 1765800000\n}");
  // The second export replaces the first; nothing else is left in the folder.
  env.clock->advance(std::chrono::seconds{100});
  ASSERT_TRUE(remember_backup_location(env.ctx, "/b/zwei.bjwbak"));
  EXPECT_EQ(test::read_file(env.location()), "{\n  \"path\": \"/b/zwei.bjwbak\",\n  \"saved_at_unix\": 1765800100\n}");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(env.config)) files.push_back(e.path().filename());
  // A leftover temporary file from the replacement would show up as a second entry.
  EXPECT_EQ(files, std::vector<fs::path>{"backup_location.json"});
  // Read, write and search for the owner, nothing for group and others.
  EXPECT_EQ(fs::status(env.config).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(BackupLocation, ClockBefore1970GivesZero) {
  // Five seconds before the epoch. The stored time is unsigned, so a plain conversion would wrap
  // to a huge number; zero is written instead.
  Env env(-5);
  ASSERT_TRUE(remember_backup_location(env.ctx, "/x"));
  EXPECT_EQ(read_backup_location(test::read_file(env.location()))->saved_at_unix, 0u);
}

TEST(BackupLocation, ReaderTable) {
  struct Row {
    const char* text;
    std::optional<std::string> path;
  };
  // The path is required; the time may be missing, but if present it must be an unsigned 64-bit
  // integer, and 18446744073709551616 is 2^64, one too many. Unknown keys are skipped, a repeated
  // key is refused, and an array is read by position as path, then time. After the value only
  // white space may follow.
  const Row rows[] = {
      {R"({"path":"/p","saved_at_unix":5})", "/p"},
      {R"({"path":"/p"})", "/p"},
      {R"({"saved_at_unix":5,"path":"/p","other":[1,{"a":null}]})", "/p"},
      {R"(["/p",7])", "/p"},
      {R"(["/p"])", "/p"},
      {" \t\r\n{\"path\":\"/p\"}\n\n", "/p"},
      {R"({"path":"/p","saved_at_unix":-1})", std::nullopt},
      {R"({"path":"/p","saved_at_unix":1.5})", std::nullopt},
      {R"({"path":"/p","saved_at_unix":null})", std::nullopt},
      {R"({"path":"/p","saved_at_unix":18446744073709551616})", std::nullopt},
      {R"({"saved_at_unix":5})", std::nullopt},
      {R"({"path":null})", std::nullopt},
      {R"({"path":"/p","path":"/q"})", std::nullopt},
      {R"({"path":"/p"}x)", std::nullopt},
      {R"({"path":"/p"}{})", std::nullopt},
      {"[]", std::nullopt},
      {"\"/p\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = read_backup_location(row.text);
    EXPECT_EQ(read.has_value(), row.path.has_value());
    // Guards the dereference; a mismatch was already recorded above and the remaining rows still
    // run.
    if (read && row.path) {
      EXPECT_EQ(read->path, *row.path);
    }
  }
}

TEST(BackupLocation, FindAnswersOnlyAnExistingPath) {
  Env env;
  // No file: null, and the configuration folder now exists.
  EXPECT_EQ(find_previous_backup_path(env.ctx), std::nullopt);
  // Even a lookup creates the folder, because resolving the location file does so.
  EXPECT_TRUE(fs::is_directory(env.config));
  const auto backup = env.tmp.path() / "Mein Backup.BJWBAK";
  ASSERT_TRUE(remember_backup_location(env.ctx, backup.string()));
  // The remembered path is checked against the disk at each lookup, so it can become valid later,
  // for instance when a drive is mounted again.
  EXPECT_EQ(find_previous_backup_path(env.ctx), std::nullopt);  // nothing there yet
  EXPECT_TRUE(fs::exists(env.location()));                       // and the file stays
  test::write_file(backup, "x");
  EXPECT_EQ(find_previous_backup_path(env.ctx), backup.string());
  fs::remove(backup);
  fs::create_directory(backup);  // a folder counts as existing
  EXPECT_EQ(find_previous_backup_path(env.ctx), backup.string());
  // Broken, unreadable or odd location files give null.
  for (const std::string& text : {std::string("{\"path\":"), std::string("\xFF\xFE"), std::string(2 << 20, ' ')}) {
    // The backup folder from above still exists, so a null can only come from the location file.
    // The texts are cut-off JSON, bytes that are not UTF-8, and 2 << 20 = 2097152 spaces without
    // any value.
    test::write_file(env.location(), text);
    EXPECT_EQ(find_previous_backup_path(env.ctx), std::nullopt);
  }
  fs::remove(env.location());
  // A folder under the file's name cannot be read as text and must end in null, not in an
  // exception.
  fs::create_directory(env.location());
  EXPECT_EQ(find_previous_backup_path(env.ctx), std::nullopt);
}

TEST(BackupLocation, ForgetRemovesTheFileOnly) {
  Env env;
  EXPECT_TRUE(forget_backup_location(env.ctx).has_value());  // nothing to remove
  ASSERT_TRUE(remember_backup_location(env.ctx, "/x"));
  EXPECT_TRUE(forget_backup_location(env.ctx).has_value());
  EXPECT_FALSE(fs::exists(env.location()));
  // A folder in its place cannot be removed as a file: the error chain, the folder stays.
  fs::create_directories(env.location() / "inner");
  // "inner" keeps the folder from being empty. That matters because std::filesystem::remove would
  // delete an empty folder without complaint.
  auto refused = forget_backup_location(env.ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Gemerkter Backup-Pfad konnte nicht entfernt werden: "))
      << refused.error().message;
  EXPECT_TRUE(fs::exists(env.location() / "inner"));
}

TEST(BackupLocation, ConfigFolderErrors) {
  platform::FakeCredentialStore creds;
  // This provider fails, so the message must be the German prefix followed by the unchanged cause.
  StorageContext unknown(creds, [] { return Result<fs::path>(fail("unknown path")); }, std::make_shared<FakeClock>());
  EXPECT_EQ(backup_location_file(unknown).error().message,
            "App-Konfigurationsverzeichnis konnte nicht ermittelt werden: unknown path");
  // The lookup turns the failure into "nothing remembered", whereas forgetting and remembering
  // report it.
  EXPECT_EQ(find_previous_backup_path(unknown), std::nullopt);
  EXPECT_FALSE(forget_backup_location(unknown).has_value());
  test::TempDir tmp;
  test::write_file(tmp.path() / "file", "x");
  // "file" is a regular file, so no folder can be created below it.
  StorageContext blocked(creds, [&] { return Result<fs::path>(tmp.path() / "file" / "app"); }, std::make_shared<FakeClock>());
  auto err = backup_location_file(blocked);
  ASSERT_FALSE(err.has_value());
  // Only the prefix with the path is compared, because the rest is the system's own wording.
  EXPECT_TRUE(err.error().message.starts_with("Verzeichnis " + (tmp.path() / "file" / "app").string() +
                                              " konnte nicht angelegt werden: "))
      << err.error().message;
  EXPECT_FALSE(remember_backup_location(blocked, "/x").has_value());
}

TEST(DefaultBackupDir, CreatedPrivateUnderDocuments) {
  test::TempDir tmp;
  const auto docs = tmp.path() / "Dokumente";
  // "Dokumente" does not exist yet, so the missing parent must be created along with the backup
  // folder.
  auto dir = ensure_default_backup_dir([&] { return Result<fs::path>(docs); });
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, (docs / "BrenviaJunkwarden Backups").string());
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ensure_default_backup_dir([&] { return Result<fs::path>(docs); }), *dir);  // existing: fine
  test::TempDir other;
  // A regular file occupies the folder's name; this must be an error and not be taken for the
  // existing folder.
  test::write_file(other.path() / "BrenviaJunkwarden Backups", "x");
  auto blocked = ensure_default_backup_dir([&] { return Result<fs::path>(other.path()); });
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "Backup-Ordner konnte nicht angelegt werden: Not a directory");
  auto unknown = ensure_default_backup_dir([] { return Result<fs::path>(fail("unknown path")); });
  EXPECT_EQ(unknown.error().message, "Dokumente-Ordner konnte nicht ermittelt werden: unknown path");
}

TEST(DocumentsDir, FromUserDirsOrHome) {
  test::TempDir tmp;
  // Both variables point into the temporary folder, so the real settings of the user running the
  // tests have no influence. They hold for the whole process until the two objects go out of scope
  // and restore them.
  ScopedEnv home("HOME", tmp.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  fs::create_directories(tmp.path() / "cfg");
  const auto file = tmp.path() / "cfg" / "user-dirs.dirs";
  struct Row {
    const char* name;
    std::string content;
    fs::path expected;
  };
  // $HOME is expanded and \" becomes a plain quote, so the escaped row ends in A "B". Relative or
  // unterminated values, and a value equal to the home folder, fall back to Documents under home.
  const Row rows[] = {
      {"no file", "", tmp.path() / "Documents"},
      {"under home", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       tmp.path() / "Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/A \\\"B\\\"\"\n", tmp.path() / "A \"B\""},
      {"home itself means unset", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", tmp.path() / "Documents"},
      {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", tmp.path() / "Documents"},
      {"unterminated is ignored", "XDG_DOCUMENTS_DIR=\"$HOME/x\n", tmp.path() / "Documents"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removing the file first keeps one row's content from reaching the next; the row with empty
    // content then runs with no file at all.
    fs::remove(file);
    if (!row.content.empty()) test::write_file(file, row.content);
    EXPECT_EQ(platform::documents_dir_path(), row.expected);
  }
}

}  // namespace
}  // namespace bjw
