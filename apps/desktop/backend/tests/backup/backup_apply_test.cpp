// Applying an imported record: the findings trim, the learned merge, the
// language-model row, the value tables, and the warnings of failing stores
// (made by putting folders where files belong; the tests run as root, so
// file modes would not stop a write).
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/backup_import.h"
#include "backup_harness.h"
#include "records/settings_export.h"
#include "storage/list_files.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;
using test::BackupHarness;

SettingsExportDto base_record() {
  SettingsExportDto r;
  r.app_version = "1.10.13";
  r.poll_interval_secs = 300;
  r.confirm_before_delete = true;
  r.language = "de";
  return r;
}

Result<ImportSummaryDto> apply(BackupHarness& h, const SettingsExportDto& r) {
  return apply_settings_import(*h.app, serialize_settings_export(r));
}

FindingRecord finding(const Uuid& account, std::string id, bool seen = false) {
  FindingRecord f;
  f.account_id = account;
  f.message_id = std::move(id);
  f.seen = seen;
  return f;
}

StoredConfig config_of(const BackupHarness& h) { return load_config(h.dir(), FakeClock()).value(); }

TEST(ApplyImport, NotAnExportChangesNothing) {
  BackupHarness h(AppStateInit{.language = kSpanish});
  for (std::string text : {std::string("nicht json"), std::string("{}"), serialize_settings_export(base_record()) + "x"}) {
    auto out = apply_settings_import(*h.app, text);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "backup:not_a_backup");
  }
  EXPECT_TRUE(fs::is_empty(h.dir()));
  EXPECT_EQ(h.state->language.copy(), kSpanish);
  EXPECT_TRUE(h.shell.calls().empty());
  EXPECT_EQ(h.scheduler_restarts, 0);
}

TEST(ApplyImport, EmptyListsStillApplyEverySetting) {
  BackupHarness h;
  auto out = apply(h, base_record());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, ImportSummaryDto{});
  EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"disable_autostart:BrenviaJunkwarden", "relabel_tray_menu:0"}));
  EXPECT_EQ(h.scheduler_restarts, 1);
  EXPECT_FALSE(fs::exists(h.dir() / "findings.dat"));
  EXPECT_FALSE(fs::exists(h.dir() / "learned_spam.dat"));
  EXPECT_FALSE(fs::exists(h.dir() / "learned_clean.dat"));
}

TEST(ApplyImport, FindingsTrimTable) {
  const Uuid stored_account = Uuid::new_v4(), backup_account = Uuid::new_v4();
  struct Row {
    std::size_t stored;
    std::uint64_t imported;
    bool written;
  };
  for (const Row& row : {Row{400, 100, true}, Row{450, 50, true}, Row{500, 0, false}}) {
    SCOPED_TRACE(row.stored);
    AppStateInit init;
    for (std::size_t i = 0; i < row.stored; ++i) init.findings.push_back(finding(stored_account, std::to_string(i)));
    BackupHarness h(std::move(init));
    auto r = base_record();
    for (int i = 0; i < 100; ++i) r.findings.push_back(finding(backup_account, "b" + std::to_string(i), false));
    auto out = apply(h, r);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->findings_imported, row.imported);
    auto list = h.state->findings.copy();
    ASSERT_EQ(list.size(), std::min<std::size_t>(500, row.stored + 100));
    // The backup's findings count as the oldest, are marked seen, and go first.
    const std::size_t from_backup = row.imported;
    for (std::size_t i = 0; i < from_backup; ++i) {
      EXPECT_EQ(list[i].account_id, backup_account);
      EXPECT_TRUE(list[i].seen);
    }
    EXPECT_EQ(list.back().message_id, std::to_string(row.stored - 1));
    EXPECT_EQ(fs::exists(h.dir() / "findings.dat"), row.written);
  }
}

TEST(ApplyImport, FindingDuplicatesAreDropped) {
  const Uuid a = Uuid::new_v4();
  BackupHarness h(AppStateInit{.findings = {finding(a, "<m1>", false)}});
  auto r = base_record();
  r.findings = {finding(a, "<m1>", true), finding(a, "<M1>"), finding(a, "<M1>"), finding(Uuid::new_v4(), "<m1>")};
  auto out = apply(h, r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->findings_imported, 2u);
  auto list = h.state->findings.copy();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].message_id, "<M1>");
  EXPECT_EQ(list[1].message_id, "<m1>");
  EXPECT_EQ(list[2].message_id, "<m1>");
  EXPECT_FALSE(list[2].seen);  // the stored record keeps its flag
}

TEST(ApplyImport, LearnedMergeFoldsAsciiOnly) {
  BackupHarness h(AppStateInit{.learned_spam = {LearnedSpamEntry{.from_address = "Bob@Example.org"},
                                                LearnedSpamEntry{.from_address = "ärger@x.de"}},
                               .learned_clean = {LearnedCleanEntry{.from_domain = "gut.example"}}});
  auto r = base_record();
  r.learned_spam = {LearnedSpamEntry{.from_address = "bob@example.ORG"}, LearnedSpamEntry{.from_address = "neu@x.de"},
                    LearnedSpamEntry{.from_address = "NEU@x.de", .from_domain = "second"},
                    LearnedSpamEntry{.from_address = "Ärger@x.de"}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "GUT.example"}};
  auto out = apply(h, r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->learned_imported, 2u);
  std::vector<std::string> addresses;
  for (const auto& e : h.state->learned_spam.copy()) addresses.push_back(e.from_address);
  EXPECT_EQ(addresses, (std::vector<std::string>{"Bob@Example.org", "ärger@x.de", "neu@x.de", "Ärger@x.de"}));
  EXPECT_EQ(h.state->learned_clean.copy().size(), 1u);
  EXPECT_TRUE(fs::exists(h.dir() / "learned_spam.dat"));
  EXPECT_FALSE(fs::exists(h.dir() / "learned_clean.dat"));
}

TEST(ApplyImport, EngineRowAndValueTables) {
  struct Row {
    const char* name;
    std::optional<std::string> mode, url, backend;
    EngineMode want_mode;
    std::optional<std::string> want_url, want_backend;
  };
  const std::optional<std::string> none;
  const Row rows[] = {
      {"capital L skips the row", "Lemonade", "http://127.0.0.1:9", "cpu", EngineMode::Embedded,
       "http://localhost:1", "cuda"},
      {"absent mode skips the row", none, "http://127.0.0.1:9", "cpu", EngineMode::Embedded, "http://localhost:1",
       "cuda"},
      {"remote URL becomes none", "lemonade", "http://192.168.1.20:8000", "rocm", EngineMode::Lemonade, none, "rocm"},
      {"local URL kept, unknown backend auto", "auto", "http://127.0.0.1:8000", "ROCm", EngineMode::Auto,
       "http://127.0.0.1:8000", "auto"},
      {"no URL replaces the stored one", "embedded", none, none, EngineMode::Embedded, none, "auto"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BackupHarness h;
    ASSERT_TRUE(save_llm_settings(h.storage, EngineMode::Embedded, "http://localhost:1", "cuda"));
    auto r = base_record();
    r.ai_engine_mode = row.mode;
    r.lemonade_url = row.url;
    r.lemonade_backend = row.backend;
    auto out = apply(h, r);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->warnings.empty());
    auto llm = config_of(h).llm;
    EXPECT_EQ(llm.engine_mode, row.want_mode);
    EXPECT_EQ(llm.lemonade_url, row.want_url);
    EXPECT_EQ(llm.lemonade_backend, row.want_backend);
    EXPECT_EQ(h.state->llm.copy().lemonade_url, row.want_url);
  }
}

TEST(ApplyImport, ValueTablesOfLanguageIntervalModelAndMailProgram) {
  BackupHarness h;
  ASSERT_TRUE(save_selected_model(h.storage, "alt"));
  ASSERT_TRUE(save_preferred_mail_client(h.storage, "evolution"));
  struct Row {
    std::string language;
    Lang want;
  };
  for (const Row& row : {Row{"EN", kGerman}, Row{"it", kItalian}, Row{"en-US", kGerman}, Row{"", kGerman},
                        Row{"es", kSpanish}}) {
    auto r = base_record();
    r.language = row.language;
    r.update_check_interval = row.language == "it" ? std::optional<std::string>("monthly") : "hourly";
    r.model_chosen_by_user = true;  // with no model named: neither row runs
    ASSERT_TRUE(apply(h, r));
    EXPECT_EQ(h.state->language.copy(), row.want) << row.language;
    EXPECT_EQ(h.state->update_check_interval.copy(),
              row.language == "it" ? std::optional<std::string>("monthly") : std::nullopt);
  }
  auto config = config_of(h);
  EXPECT_EQ(config.llm.selected_model_id, "alt");
  EXPECT_FALSE(config.llm.model_chosen_by_user);
  EXPECT_EQ(config.preferred_mail_client, std::nullopt);  // null replaced it
  EXPECT_EQ(config.language, "es");
}

TEST(ApplyImport, EveryFailureBecomesItsWarningAndTheStateKeepsItsValues) {
  const MailAccount running{.id = Uuid::new_v4(), .label = "Laufend"};
  BackupHarness h(AppStateInit{.accounts = {running}, .poll_interval_secs = 777, .language = kEnglish,
                               .update_check_interval = "daily"});
  for (const char* name : {"config.toml", "accounts.dat", "learned_spam.dat", "learned_clean.dat"})
    fs::create_directories(h.dir() / name / "inner");
  h.shell.enable_answer_ = fail("Autostart-Ordner ist eine Datei");
  auto r = base_record();
  r.accounts = {SettingsAccountDto{Uuid::new_v4(), "Privat", ProtocolDto::Imap, "h", 993, "u", "p", true}};
  r.whitelist = {{" Freund@Example.org", WhitelistKindDto::Address}};
  r.blocklist_sources = {default_blocklist_sources()[0]};
  r.ai_engine_mode = "auto";
  r.selected_model_id = "m";
  r.autostart = true;
  r.learned_spam = {LearnedSpamEntry{.from_address = "a@b"}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "b"}};
  test::LogCapture log("backup");
  auto out = apply(h, r);
  ASSERT_TRUE(out.has_value());
  const std::vector<std::string> prefixes = {
      "Konto 'Privat' konnte nicht gespeichert werden: ",
      "Whitelist-Eintrag ' Freund@Example.org' konnte nicht gespeichert werden: ",
      "Blacklist-Quelle '" + default_blocklist_sources()[0].name + "' konnte nicht gespeichert werden: ",
      "Abrufintervall konnte nicht gespeichert werden: ",
      "Löschbestätigung konnte nicht gespeichert werden: ",
      "Listen-Einstellungen konnten nicht gespeichert werden: ",
      "KI-Autopilot-Einstellung konnte nicht gespeichert werden: ",
      "Sprache konnte nicht gespeichert werden: ",
      "GPU-Einstellung konnte nicht gespeichert werden: ",
      "KI-Engine-Einstellung konnte nicht gespeichert werden: ",
      "Modellwahl konnte nicht gespeichert werden: ",
      "Modellwahl-Merker konnte nicht gespeichert werden: ",
      "Update-Intervall konnte nicht gespeichert werden: ",
      "Automatische Installation konnte nicht gespeichert werden: ",
      "Mail-Programm konnte nicht gespeichert werden: ",
      "Autostart konnte nicht gespeichert werden: ",
      "Autostart konnte nicht umgeschaltet werden: ",
      "Spam-Lernliste konnte nicht gespeichert werden: ",
      "Sauber-Lernliste konnte nicht gespeichert werden: ",
  };
  ASSERT_EQ(out->warnings.size(), prefixes.size());
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_TRUE(out->warnings[i].starts_with(prefixes[i])) << out->warnings[i];
    EXPECT_GT(out->warnings[i].size(), prefixes[i].size()) << out->warnings[i];
  }
  EXPECT_EQ(out->warnings[16], "Autostart konnte nicht umgeschaltet werden: Autostart-Ordner ist eine Datei");
  EXPECT_EQ(*out, (ImportSummaryDto{0, 0, 0, 2, 0, out->warnings}));
  // Neither file could be read again: the running values stay, logged.
  EXPECT_EQ(h.state->accounts.copy().size(), 1u);
  EXPECT_EQ(h.state->accounts.copy()[0].label, "Laufend");
  EXPECT_EQ(h.state->poll_interval_secs.copy(), 777u);
  EXPECT_EQ(h.state->language.copy(), kEnglish);
  EXPECT_EQ(h.state->update_check_interval.copy(), "daily");
  EXPECT_EQ(h.state->learned_spam.copy().size(), 1u);  // merged in memory all the same
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(h.shell.calls().back(), "relabel_tray_menu:" + std::to_string(kEnglish));
}

TEST(ApplyImport, BackendNames) {
  for (const char* ok : {"cpu", "vulkan", "auto", "rocm", "cuda"}) EXPECT_EQ(validate_lemonade_backend_name(ok), ok);
  for (const char* bad : {"CPU", "", "metal", " cpu"}) EXPECT_EQ(validate_lemonade_backend_name(bad), std::nullopt);
  EXPECT_EQ(validate_lemonade_backend_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace bjw
