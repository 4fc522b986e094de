#include "storage/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/credential_store_fake.h"
#include "records/settings_toml.h"
#include "test_support.h"

namespace bjw {
namespace {

class SettingsStore : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "config" / "com.quenmoor.brenviajunkwarden";
  platform::FakeCredentialStore creds;
  StorageContext ctx{creds, [this] { return Result<std::filesystem::path>(dir); }, std::make_shared<FakeClock>()};

  StoredConfig stored() {
    auto c = parse_stored_config(test::read_file(dir / "config.toml"));
    EXPECT_TRUE(c) << c.error().message;
    return c.value_or(StoredConfig{});
  }
};

TEST_F(SettingsStore, NoFileGivesDefaultsAndFirstChangeWritesThemAll) {
  ASSERT_TRUE(ensure_config_dir(ctx));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*load_config(dir, FakeClock()), default_config());
  EXPECT_EQ(load_ui_prefs(ctx), UiPrefsDto{});
  EXPECT_EQ(load_startup_language(ctx), "de");
  ASSERT_TRUE(save_autostart(SettingsWrite(ctx), true));
  StoredConfig expected = default_config();
  expected.autostart = true;
  EXPECT_EQ(stored(), expected);
  ASSERT_EQ(::stat((dir / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.tmp"));
}

TEST_F(SettingsStore, UnparsableFileIsCopiedAsideAndNeverReplaced) {
  ASSERT_TRUE(ensure_config_dir(ctx));
  const std::string broken = "poll_interval_secs = \n";
  test::write_file(dir / "config.toml", broken);
  test::LogCapture log("account_store");
  auto loaded = load_config(dir, ctx.clock());
  ASSERT_FALSE(loaded);
  const std::string path = (dir / "config.toml").string();
  EXPECT_EQ(loaded.error().message.rfind("Konfigurationsdatei " + path + " ist ungueltig: ", 0), 0u);
  const auto copy = dir / "config.toml.corrupt-1700000000";
  EXPECT_EQ(test::read_file(copy), broken);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("error|Konfigurationsdatei " + path + " ist ungueltig, Originalinhalt gesichert unter " +
                                     copy.string() + ": ", 0),
            0u)
      << log.lines()[0];

  // Same text in the same second: the copy is reused, not multiplied.
  auto change = save_poll_interval(SettingsWrite(ctx), 60);
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().message, loaded.error().message);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.toml.corrupt-1700000000-1"));
  EXPECT_EQ(test::read_file(dir / "config.toml"), broken);
  EXPECT_EQ(load_ui_prefs(ctx), UiPrefsDto{});
  EXPECT_EQ(load_startup_language(ctx), "de");

  // Other broken text in the same second: the earlier copy is kept.
  test::write_file(dir / "config.toml", "[[[");
  EXPECT_FALSE(load_config(dir, ctx.clock()));
  EXPECT_EQ(test::read_file(copy), broken);
  EXPECT_EQ(test::read_file(dir / "config.toml.corrupt-1700000000-1"), "[[[");
}

TEST_F(SettingsStore, ReadFailuresMakeNoCopy) {
  ASSERT_TRUE(ensure_config_dir(ctx));
  test::write_file(dir / "config.toml", "language = \"\xff\"\n");
  auto loaded = load_config(dir, ctx.clock());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message.rfind("Konfigurationsdatei " + (dir / "config.toml").string() +
                                             " konnte nicht gelesen werden: ", 0),
            0u);
  // A path that cannot be queried is not "absent": no defaults.
  auto long_dir = dir / std::string(300, 'x');
  auto unqueryable = load_config(long_dir, ctx.clock());
  ASSERT_FALSE(unqueryable);
  EXPECT_NE(unqueryable.error().message.find("konnte nicht gelesen werden"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("corrupt"), std::string::npos);
}

TEST_F(SettingsStore, DirectoryFailures) {
  StorageContext unknown{creds, [] { return Result<std::filesystem::path>(fail("kein HOME")); }, std::make_shared<FakeClock>()};
  auto r = save_autostart(SettingsWrite(unknown), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "App-Konfigurationsverzeichnis konnte nicht ermittelt werden: kein HOME");
  test::write_file(tmp.path() / "file", "x");
  StorageContext blocked{creds, [&] { return Result<std::filesystem::path>(tmp.path() / "file" / "sub"); }, std::make_shared<FakeClock>()};
  auto b = ensure_config_dir(blocked);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message.rfind("Konnte Verzeichnis " + (tmp.path() / "file" / "sub").string() + " nicht anlegen: ", 0),
            0u);
}

// The folder must be the user's own: a loose mode is tightened, a link is
// never followed; a temporary file left by a crash goes at the first use.
TEST_F(SettingsStore, ConfigFolderOfTheUserOnly) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    std::string refused;  // part of the error; empty: accepted with mode 0700
  } rows[] = {
      {"missing", [](const auto&) {}, ""},
      {"mode 0777", [](const auto& d) { std::filesystem::create_directories(d); ::chmod(d.c_str(), 0777); }, ""},
      {"mode 0755 with a leftover temporary file",
       [](const auto& d) {
         std::filesystem::create_directories(d);
         ::chmod(d.c_str(), 0755);
         test::write_file(d / "findings.Ab12Cd.tmp", "half");
       },
       ""},
      {"symbolic link to a folder",
       [&](const auto& d) {
         std::filesystem::create_directories(tmp.path() / "elsewhere");
         std::filesystem::create_directories(d.parent_path());
         std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", d);
       },
       "symbolischer Link"},
      {"dangling symbolic link",
       [&](const auto& d) {
         std::filesystem::create_directories(d.parent_path());
         std::filesystem::create_directory_symlink(tmp.path() / "nowhere", d);
       },
       "symbolischer Link"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto folder = tmp.path() / ("case" + std::to_string(++n)) / "com.quenmoor.brenviajunkwarden";
    row.arrange(folder);
    StorageContext c{creds, [&] { return Result<std::filesystem::path>(folder); }, std::make_shared<FakeClock>()};
    auto r = save_autostart(SettingsWrite(c), true);
    if (!row.refused.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message.rfind("Konnte Verzeichnis " + folder.string() + " nicht anlegen: ", 0), 0u);
      EXPECT_NE(r.error().message.find(row.refused), std::string::npos) << r.error().message;
      EXPECT_FALSE(std::filesystem::exists(tmp.path() / "elsewhere" / "config.toml"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const auto& e : std::filesystem::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

TEST_F(SettingsStore, ConfigFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
  ::chmod(dir.c_str(), 0777);
  auto r = save_autostart(SettingsWrite(ctx), true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("gehoert einem anderen Benutzer (uid 12345)"), std::string::npos)
      << r.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir / "config.toml"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);  // not touched
}

TEST_F(SettingsStore, PerSettingChanges) {
  BlocklistSourceDto mine{"spamcop-bl", "Mine", {BlocklistSourceKind::Tag::Dnsbl, "dbl.example"}, false};
  struct Row {
    const char* name;
    std::function<Result<void>()> op;
    std::function<void(StoredConfig&)> expect;
  } rows[] = {
      {"language 3", [&] { return save_language(SettingsWrite(ctx), 3); }, [](StoredConfig& c) { c.language = "es"; }},
      {"ui prefs 50", [&] { return save_ui_prefs(SettingsWrite(ctx), {false, true, 50, true}); },
       [](StoredConfig& c) { c.ui_prefs = {false, true, 80, true}; }},
      {"ui prefs 200", [&] { return save_ui_prefs(SettingsWrite(ctx), {true, true, 200, true}); },
       [](StoredConfig& c) { c.ui_prefs = {true, true, 160, true}; }},
      {"ui prefs 120", [&] { return save_ui_prefs(SettingsWrite(ctx), {true, true, 120, true}); },
       [](StoredConfig& c) { c.ui_prefs.list_scale = 120; }},
      {"poll 0 unchanged", [&] { return save_poll_interval(SettingsWrite(ctx), 0); }, [](StoredConfig& c) { c.poll_interval_secs = 0; }},
      {"empty model id", [&] { return save_selected_model(SettingsWrite(ctx), ""); },
       [](StoredConfig& c) { c.llm.selected_model_id = ""; }},
      {"llm blank url, empty backend", [&] { return save_llm_settings(SettingsWrite(ctx), EngineMode::Lemonade, " \t ", ""); },
       [](StoredConfig& c) {
         c.llm.engine_mode = EngineMode::Lemonade;
         c.llm.lemonade_backend = "";
       }},
      {"llm trimmed url", [&] { return save_llm_settings(SettingsWrite(ctx), EngineMode::Auto, " http://127.0.0.1:8000 ", "cpu"); },
       [](StoredConfig& c) {
         c.llm.engine_mode = EngineMode::Auto;
         c.llm.lemonade_url = "http://127.0.0.1:8000";
         c.llm.lemonade_backend = "cpu";
       }},
      {"whitelist normal form", [&] { return store_whitelist_entry(SettingsWrite(ctx), "  Foo@Example.COM\n", WhitelistKindDto::Address); },
       [](StoredConfig& c) { c.whitelist = {{"foo@example.com", WhitelistKindDto::Address}}; }},
      {"whitelist again in other capitals", [&] { return store_whitelist_entry(SettingsWrite(ctx), "FOO@example.com", WhitelistKindDto::Address); },
       [](StoredConfig&) {}},
      {"whitelist other kind", [&] { return store_whitelist_entry(SettingsWrite(ctx), "foo@example.com", WhitelistKindDto::Domain); },
       [](StoredConfig& c) { c.whitelist.push_back({"foo@example.com", WhitelistKindDto::Domain}); }},
      {"whitelist non-ASCII capitals stay", [&] { return store_whitelist_entry(SettingsWrite(ctx), "ÄRGER.de", WhitelistKindDto::Domain); },
       [](StoredConfig& c) { c.whitelist.push_back({"Ärger.de", WhitelistKindDto::Domain}); }},
      {"whitelist remove absent", [&] { return remove_stored_whitelist_entry(SettingsWrite(ctx), "nobody", WhitelistKindDto::Domain); },
       [](StoredConfig&) {}},
      {"whitelist remove", [&] { return remove_stored_whitelist_entry(SettingsWrite(ctx), " FOO@example.com", WhitelistKindDto::Address); },
       [](StoredConfig& c) { c.whitelist.erase(c.whitelist.begin()); }},
      {"store known source moves it last", [&] { return store_blocklist_source(SettingsWrite(ctx), mine); },
       [&](StoredConfig& c) {
         c.blocklist_sources.erase(c.blocklist_sources.begin());
         c.blocklist_sources.push_back(mine);
       }},
      {"update unknown source", [&] { return update_stored_blocklist_source(SettingsWrite(ctx), "nope", "x", {}); }, [](StoredConfig&) {}},
      {"enable unknown source", [&] { return set_stored_blocklist_source_enabled(SettingsWrite(ctx), "nope", true); }, [](StoredConfig&) {}},
      {"update source keeps id and enabled", [&] {
         return update_stored_blocklist_source(SettingsWrite(ctx), "surbl", "S", {BlocklistSourceKind::Tag::AbuseCh, ""});
       },
       [](StoredConfig& c) {
         c.blocklist_sources[1].name = "S";
         c.blocklist_sources[1].kind = {BlocklistSourceKind::Tag::AbuseCh, ""};
       }},
      {"remove source", [&] { return remove_stored_blocklist_source(SettingsWrite(ctx), "abuse-ch"); },
       [](StoredConfig& c) { c.blocklist_sources.erase(c.blocklist_sources.begin() + 2); }},
      {"mail client", [&] { return save_preferred_mail_client(SettingsWrite(ctx), "thunderbird"); },
       [](StoredConfig& c) { c.preferred_mail_client = "thunderbird"; }},
      {"update interval absent", [&] { return save_update_check_interval(SettingsWrite(ctx), std::nullopt); }, [](StoredConfig&) {}},
  };
  StoredConfig expected = default_config();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.op());
    row.expect(expected);
    EXPECT_EQ(stored(), expected);
  }
}

TEST_F(SettingsStore, HandEditedScaleStaysInFileButIsClampedWhenHandedOut) {
  ASSERT_TRUE(ensure_config_dir(ctx));
  StoredConfig c = default_config();
  c.ui_prefs.list_scale = 20;
  c.language = "xx";
  ASSERT_TRUE(save_config(dir, c));
  ASSERT_TRUE(save_autostart(SettingsWrite(ctx), true));
  EXPECT_EQ(stored().ui_prefs.list_scale, 20);
  EXPECT_EQ(load_ui_prefs(ctx).list_scale, 80);
  EXPECT_EQ(load_startup_language(ctx), "xx");
}

TEST_F(SettingsStore, ConcurrentChangesAreNotLost) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(store_whitelist_entry(SettingsWrite(ctx), "user" + std::to_string(i) + "@example.com", WhitelistKindDto::Address));
    });
  threads.clear();
  EXPECT_EQ(stored().whitelist.size(), 8u);
}

}  // namespace
}  // namespace bjw
