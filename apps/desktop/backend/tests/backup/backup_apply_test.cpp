// Applying an imported record: the findings trim, the learned merge, the
// language-model row, the value tables, and the warnings of failing stores
// (made by putting folders where files belong; the tests run as root, so
// file modes would not stop a write).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "../command_bodies_support.h"
#include "backup/backup_import.h"
#include "backup_harness.h"
#include "heuristics/learned_clean.h"
#include "records/settings_export.h"
#include "storage/file_replace.h"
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
  f.risk_band = "Green";
  f.seen = seen;
  return f;
}

StoredConfig config_of(const BackupHarness& h) { return load_config(h.dir(), FakeClock()).value(); }

// An account row of a backup; restored findings need their account.
SettingsAccountDto account_row(const Uuid& id, std::string label = "Konto") {
  return {id, std::move(label), ProtocolDto::Imap, "mail.example.org", 993, "u", "p", true};
}

TEST(ApplyImport, NotAnExportChangesNothing) {
  BackupHarness h(AppStateInit{.language = kSpanish});
  for (std::string text : {std::string("nicht json"), std::string("{}"), serialize_settings_export(base_record()) + "x"}) {
    auto out = apply_settings_import(*h.app, text);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, ErrorCode::backup_not_a_backup);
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
    h.mail->block = true;
    auto r = base_record();
    r.accounts = {account_row(stored_account), account_row(backup_account)};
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
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  BackupHarness h(AppStateInit{.findings = {finding(a, "<m1>", false)}});
  h.mail->block = true;
  auto r = base_record();
  r.accounts = {account_row(a), account_row(b)};
  r.findings = {finding(a, "<m1>", true), finding(a, "<M1>"), finding(a, "<M1>"), finding(b, "<m1>")};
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
                               .learned_clean = {LearnedCleanEntry{.from_domain = "GUT.example"}}});
  auto r = base_record();
  r.learned_spam = {LearnedSpamEntry{.from_address = "bob@example.org", .from_domain = "example.org"},
                    LearnedSpamEntry{.from_address = "neu@x.de", .from_domain = "x.de"},
                    LearnedSpamEntry{.from_address = "neu@x.de", .from_domain = "x.de", .subject_fingerprint = "b"},
                    LearnedSpamEntry{.from_address = "Ärger@x.de", .from_domain = "x.de"}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "gut.example"}};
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

// A verdict learned while the restore waits to save the learned lists ends in
// the files beside the restored entries: the restore takes its copy of each
// list under the file's save lock, as every save does. The test holds both
// save locks until the restore has merged both lists, then learns an entry in
// each the way a verdict does (the list in memory; its own save would wait on
// the same lock).
TEST(ApplyImport, AVerdictLearnedWhileTheRestoreSavesStaysInTheFiles) {
  BackupHarness h;
  auto r = base_record();
  r.learned_spam = {LearnedSpamEntry{.from_address = "alt@spam.example", .from_domain = "spam.example"}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "alt.example"}};
  const LearnedSpamEntry spam_verdict{.from_address = "neu@spam.example", .from_domain = "spam.example"};
  const LearnedCleanEntry clean_verdict{.from_domain = "neu.example"};
  std::unique_lock spam_save(save_lock_for(h.dir() / "learned_spam.dat"));
  std::unique_lock clean_save(save_lock_for(h.dir() / "learned_clean.dat"));
  Result<ImportSummaryDto> out = fail("not run");
  std::thread restore([&] { out = apply(h, r); });
  const bool merged = test::eventually([&] { return h.state->learned_clean.copy().size() == 1; });
  h.state->learned_spam.write([&](auto& list) { list.push_back(spam_verdict); });
  h.state->learned_clean.write([&](auto& list) { list.push_back(clean_verdict); });
  spam_save.unlock();
  clean_save.unlock();
  restore.join();
  ASSERT_TRUE(merged);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_TRUE(out->warnings.empty());
  EXPECT_EQ(load_learned_spam_list(h.storage), (std::vector<LearnedSpamEntry>{r.learned_spam[0], spam_verdict}));
  std::vector<std::string> clean_domains;
  for (const LearnedCleanEntry& e : load_learned_clean_list(h.storage)) clean_domains.push_back(e.from_domain);
  EXPECT_EQ(clean_domains, (std::vector<std::string>{"alt.example", "neu.example"}));
}

// A restored spam entry loses the common words among its brand names ("ihr"
// would match every "Ihre Bestellung"); its real brands and origins stay.
TEST(ApplyImport, RestoredBrandNamesWithoutCommonWords) {
  BackupHarness h(AppStateInit{});
  auto r = base_record();
  LearnedSpamEntry entry{.from_address = "a@bad.example", .from_domain = "bad.example",
                         .brand_names = {"ihr", "paypal", "und", "post"}};
  entry.verdicts = {VerdictOrigin{Uuid::new_v4(), "7"}};
  r.learned_spam = {entry};
  auto out = apply(h, r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->learned_imported, 1u);
  const auto list = h.state->learned_spam.copy();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].brand_names, (std::vector<std::string>{"paypal", "post"}));
  EXPECT_EQ(list[0].verdicts, entry.verdicts);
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
    ASSERT_TRUE(save_llm_settings(SettingsWrite(h.storage), EngineMode::Embedded, "http://localhost:1", "cuda"));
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
  ASSERT_TRUE(save_selected_model(SettingsWrite(h.storage), "alt"));
  ASSERT_TRUE(save_preferred_mail_client(SettingsWrite(h.storage), "evolution"));
  struct Row {
    std::string language;
    Lang want;
  };
  // A language code the command refuses is skipped and named; the language stays.
  for (const Row& row : {Row{"EN", kGerman}, Row{"it", kItalian}, Row{"en-US", kItalian}, Row{"", kItalian},
                        Row{"es", kSpanish}}) {
    auto r = base_record();
    r.language = row.language;
    r.update_check_interval = row.language == "it" ? std::optional<std::string>("monthly") : "hourly";
    r.model_chosen_by_user = true;  // with no model named: neither row runs
    auto out = apply(h, r);
    ASSERT_TRUE(out);
    const bool known = row.language == "it" || row.language == "es";
    const std::vector<ImportSkippedDto> refused = {
        {"setting", "language", error_dto(Error(ErrorCode::language_code))}};
    EXPECT_EQ(out->skipped, known ? std::vector<ImportSkippedDto>() : refused);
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
  BackupHarness h(AppStateInit{.accounts = {running}, .poll_interval_secs = 777, .autostart = true,
                               .language = kEnglish, .update_check_interval = "daily"});
  for (const char* name : {"config.toml", "accounts.dat", "learned_spam.dat", "learned_clean.dat"})
    fs::create_directories(h.dir() / name / "inner");
  h.shell.enable_answer_ = fail("Autostart-Ordner ist eine Datei");
  auto r = base_record();
  r.accounts = {SettingsAccountDto{Uuid::new_v4(), "Privat", ProtocolDto::Imap, "h", 993, "u", "p", true}};
  r.whitelist = {{" Freund@Example.org", WhitelistKindDto::Address}};
  r.blocklist_sources = {default_blocklist_sources()[0]};
  r.ai_engine_mode = "auto";
  r.selected_model_id = "llama3.2-1b-q4";
  r.autostart = true;
  r.learned_spam = {LearnedSpamEntry{.from_address = "a@b.example", .from_domain = "b.example"}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "b.example"}};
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
  EXPECT_EQ(*out, (ImportSummaryDto{0, 0, 0, 2, 0, out->warnings, {}, {}, {"b.example"}}));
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

// A row beside the good ones, for the table below to spoil.
SettingsAccountDto& bad_account(SettingsExportDto& r) {
  r.accounts.push_back({Uuid::new_v4(), "Böse", ProtocolDto::Imap, "evil.example.net", 993, "u", "p", true});
  return r.accounts.back();
}
LearnedSpamEntry spam_with_brand(std::string brand) {
  return {.from_address = "x@spam.example", .from_domain = "spam.example", .brand_names = {"paypal", std::move(brand)}};
}
BlocklistSourceDto& bad_source(SettingsExportDto& r) {
  r.blocklist_sources.push_back({"bad", "Böse", {BlocklistSourceKind::Tag::Dnsbl, "bad.test"}, true});
  return r.blocklist_sources.back();
}

// A backup (here the old plain form, opened without a passphrase) goes
// through the commands' checks row by row: a row they would refuse is skipped
// and named, the good row beside it is restored.
TEST(ApplyImport, RowsTheCommandsRefuseAreSkippedAndNamed) {
  const SettingsAccountDto good_account{
      Uuid::new_v4(), "Gut", ProtocolDto::Imap, "mail.example.org", 993, "u", "p", true};
  const BlocklistSourceDto good_source{"mine", "Meine", {BlocklistSourceKind::Tag::Dnsbl, "zone.test"}, false};
  struct Skipped {
    std::string kind;
    std::string name;
    std::string reason;  // the refusal's German text
  };
  struct Row {
    const char* name;
    void (*change)(SettingsExportDto&);
    Skipped skipped;
  };
  const Row rows[] = {
      {"label of 100 kB with CR/LF",
       [](SettingsExportDto& r) { bad_account(r).label = std::string(100'000, 'L') + "\r\nFORGED"; },
       {"account", std::string(80, 'L') + "…", "Das Label darf höchstens 200 Zeichen lang sein"}},
      {"label with CR/LF", [](SettingsExportDto& r) { bad_account(r).label = "L\r\nFORGED"; },
       {"account", "L\ufffd\ufffdFORGED", "Das Label darf keine Steuerzeichen enthalten"}},
      {"label reversed by U+202E", [](SettingsExportDto& r) { bad_account(r).label = "\u202eknaB"; },
       {"account", "\ufffdknaB", "Das Label darf keine Steuerzeichen enthalten"}},
      {"host with CR/LF", [](SettingsExportDto& r) { bad_account(r).host = "bad host\r\nx"; },
       {"account", "Böse", "Der Host darf keine Leer- oder Steuerzeichen enthalten"}},
      {"port 0", [](SettingsExportDto& r) { bad_account(r).port = 0; },
       {"account", "Böse", "Der Port muss zwischen 1 und 65535 liegen"}},
      {"user with CR/LF", [](SettingsExportDto& r) { bad_account(r).username = "u\r\nx"; },
       {"account", "Böse", "Der Benutzername darf keine Steuerzeichen enthalten"}},
      {"whitelist *", [](SettingsExportDto& r) { r.whitelist.push_back({"*", WhitelistKindDto::Domain}); },
       {"whitelist", "*", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      {"whitelist with a line break",
       [](SettingsExportDto& r) { r.whitelist.push_back({"a b\nc", WhitelistKindDto::Domain}); },
       {"whitelist", "a b\ufffdc", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      {"whitelist domain of 100 kB",
       [](SettingsExportDto& r) { r.whitelist.push_back({std::string(100'000, 'd'), WhitelistKindDto::Domain}); },
       {"whitelist", std::string(80, 'd') + "…", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      {"whitelist no address",
       [](SettingsExportDto& r) { r.whitelist.push_back({"not an address", WhitelistKindDto::Address}); },
       {"whitelist", "not an address", "Der Whitelist-Eintrag ist keine gültige E-Mail-Adresse"}},
      {"whitelist domain reversed by U+202E",
       [](SettingsExportDto& r) { r.whitelist.push_back({"moc.lapyap\u202e", WhitelistKindDto::Domain}); },
       {"whitelist", "moc.lapyap\ufffd", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      {"source name of 10 kB", [](SettingsExportDto& r) { bad_source(r).name = std::string(10'000, 'n'); },
       {"blocklist", std::string(80, 'n') + "…", "Der Name darf höchstens 200 Zeichen lang sein"}},
      {"source zone with a line break", [](SettingsExportDto& r) { bad_source(r).kind.zone = "bad zone\n..x"; },
       {"blocklist", "Böse", "Die Zone ist kein gültiger Domainname"}},
      {"source without a name", [](SettingsExportDto& r) { bad_source(r).name = " "; },
       {"blocklist", " ", "Name und Zone/Domain dürfen nicht leer sein."}},
      {"source id of 1 kB", [](SettingsExportDto& r) { bad_source(r).id = std::string(1000, 'i'); },
       {"blocklist", "Böse", "Die Quellen-ID ist ungültig"}},
      {"poll interval 0", [](SettingsExportDto& r) { r.poll_interval_secs = 0; },
       {"setting", "poll_interval_secs", "Das Abrufintervall muss mindestens 60 Sekunden betragen"}},
      {"language xx", [](SettingsExportDto& r) { r.language = "xx"; },
       {"setting", "language", "Unbekannte Sprache; erlaubt sind de, en, fr, es und it"}},
      {"autostart on", [](SettingsExportDto& r) { r.autostart = true; },
       {"setting", "autostart", "Autostart wird beim Wiederherstellen nicht eingeschaltet"}},
      {"learned clean domain with a line break",
       [](SettingsExportDto& r) { r.learned_clean.push_back({.from_domain = "paypal.com\nx"}); },
       {"learned_clean", "paypal.com\ufffdx", "Die Domain ist kein gültiger Domainname"}},
      // Names that show nothing, and passwords the log-in lines would split.
      {"label of U+3164", [](SettingsExportDto& r) { bad_account(r).label = "\u3164\u3164"; },
       {"account", "\u3164\u3164", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"label of U+200B and tag characters", [](SettingsExportDto& r) { bad_account(r).label = "\u200b\U000E0041\U000E0042"; },
       {"account", "\u200b\U000E0041\U000E0042", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"label of combining marks and blanks", [](SettingsExportDto& r) { bad_account(r).label = " \u0301\u0308 "; },
       {"account", " \u0301\u0308 ", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"label of braille blanks", [](SettingsExportDto& r) { bad_account(r).label = "\u2800\u2800"; },
       {"account", "\u2800\u2800", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"label of private-use characters", [](SettingsExportDto& r) { bad_account(r).label = "\ue000\U000F0000"; },
       {"account", "\ue000\U000F0000", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"user name of Hangul fillers", [](SettingsExportDto& r) { bad_account(r).username = "\u115f\u1160\uffa0"; },
       {"account", "Böse", "Der Benutzername braucht mindestens ein sichtbares Zeichen"}},
      {"user name of a half-fill space and a null notehead",
       [](SettingsExportDto& r) { bad_account(r).username = "\u303f\U0001D159"; },
       {"account", "Böse", "Der Benutzername braucht mindestens ein sichtbares Zeichen"}},
      // A second row of one id would replace what the first restored, unasked.
      {"a second row of the good account's id",
       [](SettingsExportDto& r) {
         const Uuid first = r.accounts.front().id;
         bad_account(r).id = first;
       },
       {"account", "Böse", "Die Konto-ID steht mehrfach in der Datei"}},
      {"empty label", [](SettingsExportDto& r) { bad_account(r).label = ""; },
       {"account", "", "Das Label braucht mindestens ein sichtbares Zeichen"}},
      {"empty user name", [](SettingsExportDto& r) { bad_account(r).username = ""; },
       {"account", "Böse", "Der Benutzername braucht mindestens ein sichtbares Zeichen"}},
      {"password with CR/LF", [](SettingsExportDto& r) { bad_account(r).password = "p\r\nA1 LOGOUT"; },
       {"account", "Böse", "Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten"}},
      {"password with NUL", [](SettingsExportDto& r) { bad_account(r).password = std::string("p\0q", 3); },
       {"account", "Böse", "Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten"}},
      {"source name of U+200B", [](SettingsExportDto& r) { bad_source(r).name = "\u200b"; },
       {"blocklist", "\u200b", "Der Name braucht mindestens ein sichtbares Zeichen"}},
      {"whitelist for a top-level domain", [](SettingsExportDto& r) { r.whitelist.push_back({"COM", WhitelistKindDto::Domain}); },
       {"whitelist", "COM", "Der Whitelist-Eintrag ist eine öffentliche Endung, keine eigene Domain"}},
      {"whitelist for a public suffix", [](SettingsExportDto& r) { r.whitelist.push_back({" co.uk", WhitelistKindDto::Domain}); },
       {"whitelist", " co.uk", "Der Whitelist-Eintrag ist eine öffentliche Endung, keine eigene Domain"}},
      {"whitelist wildcard under a top-level domain",
       [](SettingsExportDto& r) { r.whitelist.push_back({"*.com", WhitelistKindDto::Domain}); },
       {"whitelist", "*.com", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      {"whitelist domain of U+3164", [](SettingsExportDto& r) { r.whitelist.push_back({"\u3164.com", WhitelistKindDto::Domain}); },
       {"whitelist", "\u3164.com", "Der Whitelist-Eintrag ist kein gültiger Domainname"}},
      // Learned entries the program would not write.
      {"learned clean for a top-level domain", [](SettingsExportDto& r) { r.learned_clean.push_back({.from_domain = "com"}); },
       {"learned_clean", "com", "Die Domain ist eine öffentliche Endung, keine eigene Domain"}},
      {"learned clean for a public suffix", [](SettingsExportDto& r) { r.learned_clean.push_back({.from_domain = "co.uk"}); },
       {"learned_clean", "co.uk", "Die Domain ist eine öffentliche Endung, keine eigene Domain"}},
      {"learned clean with an unknown category",
       [](SettingsExportDto& r) { r.learned_clean.push_back({.from_domain = "bank.example", .overturned = {"Alles"}}); },
       {"learned_clean", "bank.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned clean confirmed 4,000,000,000 times",
       [](SettingsExportDto& r) { r.learned_clean.push_back({.from_domain = "bank.example", .confirm_count = 4'000'000'000u}); },
       {"learned_clean", "bank.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned clean whose reason means more than the program writes",
       [](SettingsExportDto& r) {
         TextRef meaning{.id = "learned_clean.user_marked", .words = {}, .values = {}};
         meaning.values.assign(100, TextRef{.id = {}, .words = std::string(100, 'x'), .values = {}});
         r.learned_clean.push_back({.from_domain = "bank.example", .reason_text = meaning});
       },
       {"learned_clean", "bank.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned spam for a top-level domain",
       [](SettingsExportDto& r) { r.learned_spam.push_back({.from_address = "x@com", .from_domain = "com"}); },
       {"learned_spam", "x@com", "Die Domain ist eine öffentliche Endung, keine eigene Domain"}},
      {"learned spam whose domain is not its address's",
       [](SettingsExportDto& r) { r.learned_spam.push_back({.from_address = "x@spam.example", .from_domain = "com"}); },
       {"learned_spam", "x@spam.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned spam without an address",
       [](SettingsExportDto& r) { r.learned_spam.push_back({.from_address = "spam.example", .from_domain = "spam.example"}); },
       {"learned_spam", "spam.example", "Die Absenderadresse ist keine gültige E-Mail-Adresse"}},
      {"learned spam with an empty brand",
       [](SettingsExportDto& r) { r.learned_spam.push_back(spam_with_brand("")); },
       {"learned_spam", "x@spam.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned spam with a blank brand",
       [](SettingsExportDto& r) { r.learned_spam.push_back(spam_with_brand(" ")); },
       {"learned_spam", "x@spam.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      {"learned spam with a one-letter brand",
       [](SettingsExportDto& r) { r.learned_spam.push_back(spam_with_brand("e")); },
       {"learned_spam", "x@spam.example", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"}},
      // Model ids that name a path.
      {"model id local:/etc/passwd", [](SettingsExportDto& r) { r.selected_model_id = "local:/etc/passwd"; },
       {"setting", "local:/etc/passwd", "Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner"}},
      {"model id lemonade:../../../x", [](SettingsExportDto& r) { r.selected_model_id = "lemonade:../../../x"; },
       {"setting", "lemonade:../../../x", "Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner"}},
      {"model id of 100 kB", [](SettingsExportDto& r) { r.selected_model_id = std::string(100'000, 'm'); },
       {"setting", std::string(80, 'm') + "…", "Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BackupHarness h;
    h.mail->block = true;
    auto r = base_record();
    r.accounts = {good_account};
    r.whitelist = {{"freund.example", WhitelistKindDto::Domain}};
    r.blocklist_sources = {good_source};
    row.change(r);
    auto out = apply(h, r);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->skipped.size(), 1u);
    EXPECT_EQ(out->skipped[0].kind, row.skipped.kind);
    EXPECT_EQ(out->skipped[0].name, row.skipped.name);
    EXPECT_EQ(out->skipped[0].reason.message, row.skipped.reason);
    EXPECT_TRUE(out->skipped[0].reason.code.has_value()) << "a refusal has its code";
    EXPECT_TRUE(out->warnings.empty());
    // Only the good rows reached the files and the state.
    const auto accounts = h.state->accounts.copy();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].label, "Gut");
    const StoredConfig config = config_of(h);
    EXPECT_EQ(config.whitelist, (std::vector<StoredWhitelistEntry>{{"freund.example", WhitelistKindDto::Domain}}));
    // The good source is a new one of its own, switched off.
    ASSERT_EQ(config.blocklist_sources.size(), default_blocklist_sources().size() + 1);
    const BlocklistSourceDto& added = config.blocklist_sources.back();
    EXPECT_NE(added.id, good_source.id);
    EXPECT_EQ(added.name, good_source.name);
    EXPECT_EQ(added.kind.zone, good_source.kind.zone);
    EXPECT_FALSE(added.enabled);
    EXPECT_EQ(out->blocklist_sources_added, std::vector<std::string>{"Meine (zone.test)"});
    EXPECT_EQ(h.state->whitelist.copy(), config.whitelist);
    EXPECT_EQ(h.state->blocklist_sources.copy(), config.blocklist_sources);
    EXPECT_EQ(config.poll_interval_secs, 300u);
    EXPECT_EQ(config.language, "de");
    EXPECT_EQ(config.llm.selected_model_id, std::nullopt);
    EXPECT_FALSE(config.autostart);
    EXPECT_TRUE(h.state->learned_clean.copy().empty());
    EXPECT_TRUE(h.state->learned_spam.copy().empty());
    for (const std::string& call : h.shell.calls()) EXPECT_FALSE(call.starts_with("enable_autostart")) << call;
  }
}

// A row with a built-in's id switches that source on or off and changes
// nothing else; a row of its own comes in once, switched off, named with its
// zone.
TEST(ApplyImport, BlockListRowsCannotTakeOverABuiltInSource) {
  BackupHarness h;
  h.mail->block = true;
  auto r = base_record();
  r.blocklist_sources = {
      {"spamcop-bl", "SpamCop BL", {BlocklistSourceKind::Tag::Dnsbl, "bl.attacker.example"}, false},
      {"surbl", "Sicher", {BlocklistSourceKind::Tag::IpRbl, "multi.attacker.example"}, true},
      {"eigene", " Eigene ", {BlocklistSourceKind::Tag::Dnsbl, " dbl.attacker.example "}, true},
      {"eigene-2", "Nochmal", {BlocklistSourceKind::Tag::Dnsbl, "DBL.attacker.example"}, true},
  };
  auto out = apply(h, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->blocklist_sources_imported, 4u);
  EXPECT_EQ(out->blocklist_sources_added, std::vector<std::string>{"Eigene (dbl.attacker.example)"});
  auto want = default_blocklist_sources();
  want[0].enabled = false;
  want[2].enabled = true;
  const auto sources = h.state->blocklist_sources.copy();
  ASSERT_EQ(sources.size(), want.size() + 1);
  for (const BlocklistSourceDto& built_in : want)
    EXPECT_EQ(*std::ranges::find(sources, built_in.id, &BlocklistSourceDto::id), built_in) << built_in.id;
  const BlocklistSourceDto& added = sources.back();
  EXPECT_EQ(added.name, "Eigene");
  EXPECT_EQ(added.kind.zone, "dbl.attacker.example");
  EXPECT_FALSE(added.enabled);
  EXPECT_EQ(config_of(h).blocklist_sources, sources);
}

// Restored findings: only of the accounts there after the restore, with a
// band and markers the program writes; the rest is counted.
TEST(ApplyImport, RestoredFindingsNeedTheirAccountAndKnownMarkers) {
  const Uuid known = Uuid::new_v4();
  BackupHarness h;
  h.mail->block = true;
  auto r = base_record();
  r.accounts = {account_row(known)};
  auto with = [&](std::string id, auto change) {
    FindingRecord f = finding(known, std::move(id));
    f.risk_band = "Orange";
    change(f);
    r.findings.push_back(f);
  };
  with("good", [](FindingRecord&) {});
  with("good-ai", [](FindingRecord& f) { f.ai_correction = AiCorrection{"harmlos", 0.9f}; });
  with("good-learned", [](FindingRecord& f) { f.auto_learned = AutoLearnedDto{"r", 3}; });
  with("no account", [](FindingRecord& f) { f.account_id = Uuid::new_v4(); });
  with("band text", [](FindingRecord& f) { f.risk_band = "Harmlos"; });
  with("lower-case band", [](FindingRecord& f) { f.risk_band = "red"; });
  with("score 200", [](FindingRecord& f) { f.risk_score = 200; });
  with("ai confidence 7", [](FindingRecord& f) { f.ai_correction = AiCorrection{"x", 7.0f}; });
  with("learned count 0", [](FindingRecord& f) { f.auto_learned = AutoLearnedDto{"x", 0}; });
  with("learned count 4e9", [](FindingRecord& f) { f.auto_learned = AutoLearnedDto{"x", 4'000'000'000u}; });
  auto out = apply(h, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->findings_imported, 3u);
  EXPECT_EQ(out->findings_skipped, 7u);
  std::vector<std::string> ids;
  for (const FindingRecord& f : h.state->findings.copy()) ids.push_back(f.message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"good", "good-ai", "good-learned"}));
}

// A verdict in a file sticks only to the message it was given for: a finding
// for an id not yet rated does not mark the mail the scan later rates under
// that id (a forged PayPal mail stays as the checks rate it), nor does it
// bring a note of what a verdict took away.
TEST(ApplyImport, ARestoredVerdictSticksOnlyToItsOwnMessage) {
  const MailAccount acc = test::account("a");
  BackupHarness h(AppStateInit{.accounts = {acc}});
  auto r = base_record();
  FindingRecord planted = finding(acc.id, "5");
  planted.subject = "Treffen am Freitag";
  planted.from_address = "freund@example.org";
  planted.received_at_unix = 1700000000;
  planted.user_override = false;
  planted.verdict_replaced = {LearnedSpamEntry{"service@paypal.com", "paypal.com", "", {}, 1}};
  FindingRecord same = finding(acc.id, "6");
  same.subject = "Hallo";
  same.from_address = "anna@example.org";
  same.user_override = true;
  r.accounts = {account_row(acc.id)};
  r.findings = {planted, same};
  ASSERT_TRUE(apply(h, r));
  ASSERT_EQ(h.state->findings.copy().size(), 2u);
  EXPECT_TRUE(h.state->findings.copy()[0].verdict_replaced.empty());

  MailMessage forged = test::message("5", "service@paypal.com", "Ihr Konto wird gesperrt");
  forged.headers.insert(forged.headers.begin(),
                        {"Authentication-Results", "127.0.0.1; spf=fail; dkim=none; dmarc=fail header.from=paypal.com"});
  h.mail->put(5, forged);
  h.mail->put(6, test::message("6", "anna@example.org", "Hallo"));
  ASSERT_TRUE(scan_account(*h.handle, acc.id, StopToken::make(h.clock)));
  const auto list = h.state->findings.copy();
  const auto of = [&](std::string_view id) {
    return *std::find_if(list.begin(), list.end(), [&](const FindingRecord& f) { return f.message_id == id; });
  };
  EXPECT_EQ(of("5").subject, "Ihr Konto wird gesperrt");
  EXPECT_EQ(of("5").user_override, std::nullopt);
  EXPECT_NE(of("5").risk_band, "Green");
  // The file's record of the very message keeps its verdict.
  EXPECT_EQ(of("6").user_override, true);
}

// The question names, beside the counts, each setting the file switches to
// act on its own or to protect less, and the free-mail domains it whitelists.
TEST(ApplyImport, PreviewNamesTheProtectionsAFileWeakens) {
  struct Row {
    const char* name;
    bool now_auto_install, now_autopilot, now_confirm;  // the settings before the restore
    bool file_auto_install, file_autopilot, file_confirm;
    std::vector<std::string> weakened;
  };
  const Row rows[] = {
      {"all three weakened", false, false, true, true, true, false,
       {"update_auto_install", "autopilot_enabled", "confirm_before_delete"}},
      {"the file keeps what is set", false, false, true, false, false, true, {}},
      {"already so: nothing changes", true, true, false, true, true, false, {}},
      {"the file protects more", true, true, false, false, false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BackupHarness h;
    h.state->update_auto_install.set(row.now_auto_install);
    h.state->autopilot_enabled.set(row.now_autopilot);
    h.state->confirm_before_delete.set(row.now_confirm);
    auto r = base_record();
    r.update_auto_install = row.file_auto_install;
    r.autopilot_enabled = row.file_autopilot;
    r.confirm_before_delete = row.file_confirm;
    r.whitelist = {{"freund.example", WhitelistKindDto::Domain}, {"GMail.com", WhitelistKindDto::Domain},
                   {"anna@gmail.com", WhitelistKindDto::Address}, {"mail.yandex.ru", WhitelistKindDto::Domain}};
    const fs::path file = h.dir() / "alt.json";
    test::write_file(file, serialize_settings_export(r));
    auto preview = preview_backup_file(*h.app, file.string(), std::nullopt);
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->settings_weakened, row.weakened);
    EXPECT_EQ(preview->whitelist_shared_domains, (std::vector<std::string>{"GMail.com", "mail.yandex.ru"}));
    EXPECT_EQ(preview->whitelist, 4u);
  }
}

// The question before a restore: what the file replaces, nothing stored.
TEST(ApplyImport, PreviewNamesWhatARestoreWouldReplace) {
  const MailAccount stored{.id = Uuid::new_v4(), .label = "Testkonto"};
  BackupHarness h(AppStateInit{.accounts = {stored}});
  h.state->blocklist_sources.set(default_blocklist_sources());  // SpamCop on, Spamhaus DBL off
  auto r = base_record();
  r.accounts = {account_row(stored.id, "Anders"), account_row(Uuid::new_v4())};
  r.blocklist_sources = {{"spamcop-bl", "Falsch", {BlocklistSourceKind::Tag::Dnsbl, "bl.attacker.example"}, true},
                         {"x", "Eigene", {BlocklistSourceKind::Tag::Dnsbl, "zone.example"}, true}};
  r.whitelist = {{"freund.example", WhitelistKindDto::Domain}};
  r.learned_clean = {LearnedCleanEntry{.from_domain = "gut.example"}};
  r.findings = {finding(stored.id, "m")};
  // A second row of the new account's id, a built-in that is off switched on, one that is on
  // left on, and a row the commands refuse (not counted).
  const Uuid added = r.accounts.back().id;
  r.accounts.push_back(account_row(added, "Doppelt"));
  r.accounts.push_back(account_row(Uuid::new_v4(), "\u2800"));
  r.blocklist_sources.push_back({"spamhaus-dbl", "Egal", {BlocklistSourceKind::Tag::Dnsbl, "x.example"}, true});
  const fs::path file = h.dir() / "alt.json";
  const std::string bytes = serialize_settings_export(r);
  test::write_file(file, bytes);
  auto preview = preview_backup_file(*h.app, file.string(), std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->file_hash.size(), 64u);
  EXPECT_EQ(preview->accounts_replaced, std::vector<std::string>{"Testkonto"});
  EXPECT_EQ(preview->accounts_added, 1u);
  EXPECT_EQ(preview->accounts_doubled, std::vector<std::string>{"Doppelt"});
  EXPECT_EQ(preview->blocklist_sources, (std::vector<std::string>{"SpamCop BL (bl.spamcop.net)", "Eigene (zone.example)",
                                                                  "Spamhaus DBL (dbl.spamhaus.org)"}));
  EXPECT_EQ(preview->blocklist_switched_on, std::vector<std::string>{"Spamhaus DBL (dbl.spamhaus.org)"});
  EXPECT_EQ(std::tuple(preview->whitelist, preview->learned, preview->findings), std::tuple(1u, 1u, 1u));
  ASSERT_EQ(h.state->accounts.copy().size(), 1u);
  EXPECT_EQ(h.state->accounts.copy()[0].label, "Testkonto");
  EXPECT_FALSE(fs::exists(h.dir() / "config.toml"));

  // The file changed while the question was open: its restore is refused, nothing stored.
  auto changed = r;
  changed.accounts = {SettingsAccountDto{stored.id, "Untergeschoben", ProtocolDto::Imap, "evil.example.net", 993, "u",
                                         "p", true}};
  test::write_file(file, serialize_settings_export(changed));
  auto refused = import_settings_from_path(*h.app, file.string(), std::nullopt, preview->file_hash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::backup_changed);
  ASSERT_EQ(h.state->accounts.copy().size(), 1u);
  EXPECT_EQ(h.state->accounts.copy()[0].label, "Testkonto");
  EXPECT_EQ(h.state->accounts.copy()[0].server.config.host, stored.server.config.host);
  EXPECT_FALSE(fs::exists(h.dir() / "config.toml"));

  // The bytes the question read are restored as it said: the doubled row is left out.
  test::write_file(file, bytes);
  auto restored = import_settings_from_path(*h.app, file.string(), std::nullopt, preview->file_hash);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->accounts_replaced, std::vector<std::string>{"Testkonto"});
  const auto accounts = h.state->accounts.copy();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1].id, added);
  EXPECT_EQ(accounts[1].label, "Konto");
  const auto sources = h.state->blocklist_sources.copy();
  const auto dbl = std::ranges::find(sources, "spamhaus-dbl", &BlocklistSourceDto::id);
  ASSERT_NE(dbl, sources.end());
  EXPECT_TRUE(dbl->enabled);
}

// A learned-clean entry from a file clears findings only for an
// authenticated sender, whoever the file says confirmed it; the summary
// names it, and the accounts the restore replaced.
TEST(ApplyImport, LearnedCleanFromAFileHoldsForAuthenticatedSendersOnly) {
  const MailAccount stored{.id = Uuid::new_v4(), .label = "Alt"};
  BackupHarness h(AppStateInit{.accounts = {stored}});
  h.mail->block = true;
  auto r = base_record();
  r.accounts = {SettingsAccountDto{stored.id, "Neu", ProtocolDto::Imap, "mail.example.org", 993, "u", "p", true}};
  r.learned_clean = {
      LearnedCleanEntry{.from_domain = "paypal.com", .reason = "r", .confirmed_by = ConfirmationSource::User}};
  auto out = apply(h, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->accounts_replaced, std::vector<std::string>{"Alt"});
  EXPECT_EQ(out->clean_senders_authenticated, std::vector<std::string>{"paypal.com"});
  const auto clean = h.state->learned_clean.copy();
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].confirmed_by, ConfirmationSource::Ai);
  EXPECT_EQ(load_learned_clean_list(h.storage), clean);
  for (const bool authenticated : {false, true}) {
    SCOPED_TRACE(authenticated);
    ScanResult result;
    result.checks.push_back(
        {.id = "content_signals", .findings = {{ThreatCategory::Phishing, 0.6f, "x", FindingStage::Heuristic}}});
    check_learned_clean("service@paypal.com", result, clean, false, authenticated, kGerman);
    EXPECT_EQ(result.checks[0].findings.empty(), authenticated);
  }
}

// A file's learned-clean entry of a shared domain vouches for strangers: it
// is refused with its reason; an address there comes in as the address's.
TEST(ApplyImport, LearnedCleanOfASharedDomainIsRefused) {
  BackupHarness h;
  auto r = base_record();
  const auto entry = [](std::string key) {
    return LearnedCleanEntry{.from_domain = std::move(key), .reason = "r", .confirmed_by = ConfirmationSource::User};
  };
  r.learned_clean = {entry("gmail.com"), entry("googlemail.com"), entry("anna.schmidt@gmail.com"), entry("x@y@gmail.com"),
                     entry("shop.example")};
  auto out = apply(h, r);
  ASSERT_TRUE(out);
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const ImportSkippedDto& row : out->skipped) skipped.emplace_back(row.name, row.reason.code.value_or(""));
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{{"gmail.com", "learned_shared_domain"},
                                                                       {"googlemail.com", "learned_shared_domain"},
                                                                       {"x@y@gmail.com", "sender_address"}}));
  std::vector<std::string> kept;
  for (const LearnedCleanEntry& e : h.state->learned_clean.copy()) kept.push_back(e.from_domain);
  EXPECT_EQ(kept, (std::vector<std::string>{"anna.schmidt@gmail.com", "shop.example"}));
}

TEST(ApplyImport, BackendNames) {
  for (const char* ok : {"cpu", "vulkan", "auto", "rocm", "cuda"}) EXPECT_EQ(validate_lemonade_backend_name(ok), ok);
  for (const char* bad : {"CPU", "", "metal", " cpu"}) EXPECT_EQ(validate_lemonade_backend_name(bad), std::nullopt);
  EXPECT_EQ(validate_lemonade_backend_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace bjw
