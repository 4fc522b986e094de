// The status, findings and language commands on a built state over a
// temporary configuration folder, with a recording shell.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdlib.h>

#include "commands/status_commands.h"
#include "command_bodies_support.h"
#include "heuristics/check_frame.h"
#include "heuristics/stage1.h"
#include "llm/prompt/report.h"
#include "platform/desktop_settings.h"
#include "read_only_dir.h"

namespace bjw {
namespace {

using test::BodyHarness;
using test::finding;

TEST(StatusCommands, OpenFindingRule) {
  struct Row {
    bool with_finding;
    std::optional<bool> verdict;  // true spam, false clean
    bool ai_corrected;
    bool open;
  };
  const Row rows[] = {
      {true, std::nullopt, false, true},  {true, std::nullopt, true, false}, {true, true, false, true},
      {true, true, true, true},           {true, false, false, false},      {true, false, true, false},
      {false, std::nullopt, false, false}, {false, std::nullopt, true, false}, {false, true, false, false},
      {false, true, true, false},         {false, false, false, false},     {false, false, true, false},
  };
  std::vector<FindingRecord> all;
  std::uint64_t expected_open = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("findings {} verdict {} ai {}", row.with_finding,
                             row.verdict ? (*row.verdict ? "spam" : "clean") : "none", row.ai_corrected));
    const FindingRecord r = finding(row.with_finding, row.verdict, row.ai_corrected);
    EXPECT_EQ(is_open_finding(r), row.open);
    all.push_back(r);
    expected_open += row.open;
  }
  BodyHarness h;
  h.state->findings.set(all);
  EXPECT_EQ(get_status(*h.app, h.shell).open_findings, expected_open);
}

TEST(StatusCommands, PollIntervalMinutes) {
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {{0, 1},   {30, 1},  {59, 1},  {61, 1},
                                                          {119, 1}, {120, 2}, {600, 10}};
  BodyHarness h;
  for (auto [secs, minutes] : rows) {
    SCOPED_TRACE(secs);
    h.state->poll_interval_secs.set(secs);
    EXPECT_EQ(get_status(*h.app, h.shell).poll_interval_minutes, minutes);
  }
}

TEST(StatusCommands, WholeRecordWithNulls) {
  BodyHarness h({test::account("a", true), test::account("b", false)}, 600);
  h.state->findings.set({finding(true, std::nullopt, false), finding(true, false, false), finding(false, true, false)});
  h.state->autostart.set(true);
  h.state->confirm_before_delete.set(false);
  h.state->autopilot_enabled.set(true);
  h.state->update_auto_install.set(true);
  h.shell.autostart_state_ = AutostartState::DisabledInWindows;

  const StatusDto dto = get_status(*h.app, h.shell);
  EXPECT_EQ(to_json(dto),
            fmt::format(R"({{"uptime_seconds":{},"accounts_configured":2,"polling_active":false,"open_findings":1,)"
                        R"("poll_interval_minutes":10,"autostart_enabled":true,"cuda_build":false,)"
                        R"("confirm_before_delete":false,"autopilot_enabled":true,"update_check_interval":null,)"
                        R"("update_auto_install":true,"preferred_mail_client":null,)"
                        R"("autostart_state":"disabled_in_windows"}})",
                        dto.uptime_seconds));
  EXPECT_LT(dto.uptime_seconds, 3600u);
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"read_autostart_state:BrenviaJunkwarden"});

  h.state->update_check_interval.set("weekly");
  h.state->preferred_mail_client.set("Thunderbird");
  restart_polling(h.app);
  const StatusDto later = get_status(*h.app, h.shell);
  EXPECT_TRUE(later.polling_active);
  EXPECT_EQ(later.update_check_interval, "weekly");
  EXPECT_EQ(later.preferred_mail_client, "Thunderbird");
}

TEST(StatusCommands, NoAccountsNoPolling) {
  BodyHarness h;
  restart_polling(h.app);
  const StatusDto dto = get_status(*h.app, h.shell);
  EXPECT_EQ(dto.accounts_configured, 0u);
  EXPECT_FALSE(dto.polling_active);
}

TEST(StatusCommands, FindingsInListOrder) {
  BodyHarness h;
  EXPECT_EQ(to_json(get_findings(*h.app)), "[]");
  std::vector<FindingRecord> list = {finding(true, false, false, "Red"), finding(false, std::nullopt, false, "Green")};
  list[0].seen = false;
  h.state->findings.set(list);
  EXPECT_EQ(get_findings(*h.app), list);
}

// A page language renders the stored reports again; the stored list stays as it was.
TEST(StatusCommands, FindingsInThePageLanguage) {
  BodyHarness h;
  std::vector<FindingRecord> list = {finding(true, false, false, "Red")};
  list[0].auto_learned = AutoLearnedDto{"vom Nutzer manuell als unbedenklich markiert", 2,
                                        Said(TextId::learned_clean_user_marked).ref()};
  push_body_not_fetched_reports(list[0].result, kGerman);
  push_check_report(list[0].result, local_llm_skipped_report(kGerman, Said(TextId::local_llm_stage2_skipped_no_model)));
  h.state->findings.set(list);
  const std::vector<FindingRecord> english = get_findings(*h.app, "en");
  ASSERT_EQ(english.size(), 1u);
  const CheckReport& first = english[0].result.checks.front();
  EXPECT_EQ(first.label, "Link text/address vs. actual target");
  EXPECT_EQ(first.detail, "mail text not fetched during the scan");
  const CheckReport& model = english[0].result.checks.back();
  EXPECT_EQ(model.label, "AI analysis (stage 2)");
  EXPECT_EQ(model.detail, "no AI model loaded");
  // The learned badge's note as the reader reads it; the model's words as written.
  EXPECT_EQ(english[0].auto_learned->reason, "manually marked as harmless by the user");
  list[0].auto_learned->reason_text.reset();
  list[0].auto_learned->reason = "Die KI fand es harmlos";
  h.state->findings.set(list);
  EXPECT_EQ(get_findings(*h.app, "fr")[0].auto_learned->reason, "Die KI fand es harmlos");
  list[0].auto_learned = AutoLearnedDto{"vom Nutzer manuell als unbedenklich markiert", 2,
                                        Said(TextId::learned_clean_user_marked).ref()};
  h.state->findings.set(list);
  for (const char* lang : {"de", "xx", ""}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(get_findings(*h.app, lang), list);
  }
  EXPECT_EQ(h.state->findings.copy(), list);
}

// A failure noted for an account removed since is not listed.
TEST(StatusCommands, ScanFailuresOfStoredAccounts) {
  const MailAccount kept = test::account("Privat");
  BodyHarness h({kept});
  EXPECT_EQ(to_json(list_scan_failures(*h.app)), "[]");
  const ScanFailureDto noted{kept.id, "Privat", error_dto(Error("IMAP-Login fehlgeschlagen: x")), 1'700'000'000};
  h.state->scan_failures.set(
      {{Uuid::new_v4(), "Weg", error_dto(Error(ErrorCode::account_not_found)), 1'700'000'000}, noted});
  EXPECT_EQ(list_scan_failures(*h.app), std::vector<ScanFailureDto>{noted});
}

TEST(StatusCommands, SetLanguageStoresThenRelabels) {
  struct Row {
    std::string lang;
    Lang index;
  };
  const Row rows[] = {{"fr", kFrench}, {"de", kGerman}, {"it", kItalian}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    BodyHarness h;
    h.state->language.set(kSpanish);
    ASSERT_TRUE(set_language(*h.app, h.shell, row.lang));
    EXPECT_EQ(h.config().language, row.lang);
    EXPECT_EQ(h.state->language.copy(), row.index);
    EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"relabel_tray_menu:" + std::to_string(row.index)});
    EXPECT_EQ(get_startup_language(*h.app), row.lang);
  }
}

// Only the five codes: anything else is refused before the file, the state or the tray.
TEST(StatusCommands, SetLanguageRefusesOtherCodes) {
  for (const std::string& lang : {std::string("EN"), std::string("en-GB"), std::string(""), std::string("xx"),
                                  std::string("de\n"), std::string(10 << 20, 'd')}) {
    SCOPED_TRACE(lang.substr(0, 10));
    BodyHarness h;
    ASSERT_TRUE(set_language(*h.app, h.shell, "es"));
    const std::string before = test::read_file(h.tmp.path() / "config.toml");
    Result<void> r = set_language(*h.app, h.shell, lang);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unbekannte Sprache; erlaubt sind de, en, fr, es und it");
    EXPECT_EQ(h.state->language.copy(), kSpanish);
    EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"relabel_tray_menu:3"});
    EXPECT_EQ(test::read_file(h.tmp.path() / "config.toml"), before);
  }
}

TEST(StatusCommands, SetLanguageReadOnlyFolderChangesNothing) {
  BodyHarness h;
  h.state->language.set(kSpanish);
  ASSERT_TRUE(set_language(*h.app, h.shell, "es"));
  const std::string before = test::read_file(h.tmp.path() / "config.toml");
  test::ReadOnlyDir ro(h.tmp.path());
  BJW_REQUIRE_READ_ONLY(ro);

  Result<void> r = set_language(*h.app, h.shell, "fr");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("config"), std::string::npos) << r.error().message;
  EXPECT_EQ(h.state->language.copy(), kSpanish);
  EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"relabel_tray_menu:3"});
  EXPECT_EQ(test::read_file(h.tmp.path() / "config.toml"), before);
}

TEST(StatusCommands, StartupLanguageAsStoredOrGerman) {
  BodyHarness h;
  EXPECT_EQ(get_startup_language(*h.app), "de");  // no file yet
  test::write_file(h.tmp.path() / "config.toml", "language = \"xx-YY\"\n");
  EXPECT_EQ(get_startup_language(*h.app), "xx-YY");
  test::write_file(h.tmp.path() / "config.toml", "language = [broken\n");
  EXPECT_EQ(get_startup_language(*h.app), "de");
}

TEST(StatusCommands, AppVersion) { EXPECT_EQ(get_app_version(), "1.10.13"); }

TEST(StatusCommands, SettingsProgramChoice) {
  using platform::DesktopEntry;
  const std::vector<DesktopEntry> entries = {
      {"plain.desktop", "Settings;", "/bin/plain", true},
      {"elsewhere.desktop", "Settings;DesktopSettings;", "/bin/elsewhere", false},
      {"panel.desktop", "GTK;Settings;DesktopSettings;", "'/opt/my panel/run' --page %U 100%%", true},
      {"second.desktop", "Settings;DesktopSettings", "/bin/second", true},
  };
  auto argv = platform::settings_program_argv(entries);
  ASSERT_TRUE(argv) << argv.error().message;
  EXPECT_EQ(*argv, (std::vector<std::string>{"/opt/my panel/run", "--page", "100%"}));

  auto none = platform::settings_program_argv({entries[0], entries[1]});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "kein Einstellungsprogramm der Arbeitsumgebung installiert");
  auto broken = platform::settings_program_argv({{"b.desktop", "Settings;DesktopSettings;", "'unclosed", true}});
  // The current desktop's own settings program goes before a general one that comes first.
  auto own = platform::settings_program_argv(
      {entries[2], {"own.desktop", "Settings;DesktopSettings;", "/bin/own", true, true},
       {"own-hidden.desktop", "Settings;DesktopSettings;", "/bin/hidden", false, true}});
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::vector<std::string>{"/bin/own"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message.rfind("Exec-Zeile von b.desktop ist nicht lesbar", 0), 0u);
}

// The portal's stated preference wins; without one GTK's settings decide.
TEST(DesktopSettings, ColourSchemeFromPortalElseGtk) {
  struct Row {
    std::optional<std::uint32_t> portal;
    bool prefer_dark;
    const char* theme;
    const char* env;
    bool dark;
  };
  const Row rows[] = {
      {1, false, "Adwaita", "", true},       {2, true, "Adwaita-dark", "Adwaita:dark", false},
      {0, false, "Adwaita", "", false},      {0, true, "Adwaita", "", true},
      {std::nullopt, false, "Adwaita-dark", "", true}, {std::nullopt, false, "Adwaita", "Adwaita:dark", true},
      {7, false, "Yaru", "", false},         {std::nullopt, false, "darkness", "dark", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", r.portal.value_or(99), r.prefer_dark, r.theme, r.env));
    EXPECT_EQ(platform::desktop_prefers_dark(r.portal, r.prefer_dark, r.theme, r.env), r.dark);
  }
}

// GIO reads the application folders once per process, so one test sets them
// up before its first use and covers the start and the failing start.
TEST(StatusCommands, OpenTaskbarSettingsStartsTheDesktopSettingsProgram) {
#if defined(__SANITIZE_THREAD__)
  // GIO watches the folders from a thread of its own; the uninstrumented GLib's
  // locking is invisible to ThreadSanitizer, which then reports GLib's own accesses.
  GTEST_SKIP() << "GLib is not built for ThreadSanitizer";
#endif
  test::TempDir xdg;
  std::filesystem::create_directories(xdg.path() / "sys/applications");
  std::filesystem::create_directories(xdg.path() / "home/applications");
  auto entry = [&](const std::string& name, const std::string& fields) {
    test::write_file(xdg.path() / "sys/applications" / name,
                     "[Desktop Entry]\nType=Application\nName=" + name + "\n" + fields);
  };
  entry("plain.desktop", "Exec=/bin/true plain\nCategories=Settings;\n");
  entry("other-desk.desktop", "Exec=/bin/true other\nCategories=Settings;DesktopSettings;\nOnlyShowIn=OtherDesk;\n");
  entry("panel.desktop", "Exec=/bin/true --page %U\nCategories=GTK;Settings;DesktopSettings;\n");
  entry("test-desk.desktop", "Exec=/bin/true own\nCategories=Settings;DesktopSettings;\nOnlyShowIn=Elsewhere;TestDesk;\n");
  setenv("XDG_DATA_DIRS", (xdg.path() / "sys").c_str(), 1);
  setenv("XDG_DATA_HOME", (xdg.path() / "home").c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:TestDesk", 1);

  FakeAppShell shell;
  ASSERT_TRUE(open_taskbar_settings(shell));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"start_process:/bin/true:own"});

  shell.start_answer_ = fail("No such file or directory");
  Result<void> r = open_taskbar_settings(shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Desktop-Einstellungen konnten nicht geoeffnet werden: No such file or directory");
}

}  // namespace
}  // namespace bjw
