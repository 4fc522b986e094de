// The export command end to end, its mended write (the old backup survives a
// failed check, no link is followed, no temporary file stays), and the import
// command's reading, opening and size cap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "backup/backup_commands.h"
#include "backup/backup_store.h"
#include "backup_harness.h"
#include "storage/account_store.h"
#include "storage/settings_store.h"
#include "error_shown.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;
using test::BackupHarness;

const std::string kExportPass = "Sommer-Regen 2026";

MailAccount make_account(std::string label, ProtocolDto protocol, bool enabled, std::string password) {
  MailAccount a;
  a.id = Uuid::new_v4();
  a.label = std::move(label);
  a.enabled = enabled;
  a.server = account_from_input(protocol, "mail.example.org", protocol == ProtocolDto::Imap ? 993 : 995,
                                a.label + "@example.org", std::move(password));
  return a;
}

// The subject is built from f.message_id because the parameter has already been moved from;
// "<a@x>" gives "Betreff <a@x>".
FindingRecord export_finding(const Uuid& account, std::string message_id, bool seen = false) {
  FindingRecord f;
  f.account_id = account;
  f.message_id = std::move(message_id);
  f.subject = "Betreff " + f.message_id;
  f.risk_band = "Red";
  f.seen = seen;
  return f;
}

// A state with a value in every field the export carries.
AppStateInit full_state() {
  AppStateInit init;
  auto imap = make_account("Privat", ProtocolDto::Imap, true, "geheim-äöü");
  // Mailbox positions are filled in on purpose, here and for the POP3 account, so that the round
  // trip can prove an import comes back without them.
  imap.last_seen_uid = 41;
  imap.uid_validity = 7;
  // A quote, a backslash and a tab need escaping in JSON, so this password shows whether the
  // export text keeps them intact.
  auto pop = make_account("Arbeit", ProtocolDto::Pop3, false, "pw\"\\\t");
  pop.pop3_seen_uidls = {"u1", "u2"};
  init.accounts = {imap, pop};
  init.whitelist = {{"freunde.example", WhitelistKindDto::Domain}, {"anna@example.org", WhitelistKindDto::Address}};
  // One source is switched away from its default; otherwise a lost blocklist section would look
  // the same as a restored one.
  auto sources = default_blocklist_sources();
  sources[1].enabled = true;
  init.blocklist_sources = sources;
  init.poll_interval_secs = 900;
  init.autostart = true;
  init.confirm_before_delete = false;
  init.autopilot_enabled = true;
  init.language = kFrench;
  init.update_check_interval = "weekly";
  init.update_auto_install = true;
  init.preferred_mail_client = "thunderbird.desktop";
  init.llm.selected_model_id = "qwen2.5-3b-q4";
  init.llm.gpu_enabled = true;
  init.llm.engine_mode = EngineMode::Lemonade;
  init.llm.lemonade_url = "http://127.0.0.1:8000";
  init.llm.lemonade_backend = "vulkan";
  init.llm.model_chosen_by_user = true;
  init.learned_spam = {LearnedSpamEntry{"spam@bad.example", "bad.example", "fp", {"bank"}, 17}};
  init.learned_clean = {LearnedCleanEntry{"gut.example", "Nutzer", ConfirmationSource::User, 18, "Hallo"}};
  // The findings refer to the ids of the two accounts above. One of them is unseen, which makes it
  // visible that an import marks findings as seen.
  init.findings = {export_finding(imap.id, "<a@x>", true), export_finding(imap.id, "<b@x>", false), export_finding(pop.id, "u1", true)};
  return init;
}

// Directory iteration has no fixed order, so the names are sorted before a test compares them with
// a list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Exports a full state, imports it into an empty harness and compares field by field. What an
// import changes on purpose is first applied to a copy of the source, so each expected difference
// stands in the code.
TEST(BackupExport, ImportIntoAFreshStateGivesEveryFieldBack) {
  BackupHarness source(full_state());
  // The page's preferences live in storage rather than in AppState, so they are saved separately
  // here and read back through load_ui_prefs at the end.
  ASSERT_TRUE(save_ui_prefs(SettingsWrite(source.storage), UiPrefsDto{false, true, 140, false}));
  const auto file = source.dir() / "sicherung.bjwbak";
  ASSERT_TRUE(export_settings_encrypted(*source.app, file.string(), platform::SecretText(kExportPass)));
  EXPECT_EQ(find_previous_backup(*source.app), file.string());
  EXPECT_EQ(inspect_backup_file(file.string()), "encrypted");

  BackupHarness target;
  target.mail->block = true;  // the restarted polling must not change the lists meanwhile
  auto summary = import_settings_from_path(*target.app, file.string(), platform::SecretText(kExportPass));
  ASSERT_TRUE(summary.has_value()) << summary.error().message;
  // A file does not switch the start at log-on on; the restored clean entry
  // clears findings of authenticated senders only.
  const ImportSkippedDto autostart{"setting", "autostart", error_dto(Error(ErrorCode::autostart_not_restored))};
  // Counts in order: 2 accounts, 2 whitelist entries, 4 blocklist sources, 2 learned entries (one
  // spam, one clean) and 3 findings. Then no warnings, autostart as the one skipped setting, no
  // replaced account, and the one clean sender that is limited to authenticated mail.
  EXPECT_EQ(*summary, (ImportSummaryDto{2, 2, 4, 2, 3, {}, {autostart}, {}, {"gut.example"}}));

  const AppState& a = *source.state;
  const AppState& b = *target.state;
  auto accounts = a.accounts.copy();
  for (auto& acc : accounts) {  // mailbox positions stay behind
    acc.last_seen_uid.reset();
    acc.uid_validity.reset();
    acc.pop3_seen_uidls.clear();
  }
  auto got = b.accounts.copy();
  // Must be an ASSERT: the loop indexes both lists with the same i and would run past the end of a
  // shorter one.
  ASSERT_EQ(got.size(), accounts.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, accounts[i].id);
    EXPECT_EQ(got[i].label, accounts[i].label);
    EXPECT_EQ(got[i].server.protocol, accounts[i].server.protocol);
    const auto &x = got[i].server.config, &y = accounts[i].server.config;
    EXPECT_EQ(std::tie(x.host, x.port, x.username, x.password), std::tie(y.host, y.port, y.username, y.password));
    EXPECT_EQ(got[i].enabled, accounts[i].enabled);
    EXPECT_EQ(got[i].last_seen_uid, std::nullopt);
    EXPECT_TRUE(got[i].pop3_seen_uidls.empty());
  }
  EXPECT_EQ(b.whitelist.copy(), a.whitelist.copy());
  EXPECT_EQ(b.blocklist_sources.copy(), a.blocklist_sources.copy());
  EXPECT_EQ(b.poll_interval_secs.copy(), 900u);
  EXPECT_EQ(b.autostart.copy(), false);
  EXPECT_EQ(b.confirm_before_delete.copy(), false);
  EXPECT_EQ(b.autopilot_enabled.copy(), true);
  EXPECT_EQ(b.language.copy(), kFrench);
  EXPECT_EQ(b.update_check_interval.copy(), "weekly");
  EXPECT_EQ(b.update_auto_install.copy(), true);
  EXPECT_EQ(b.preferred_mail_client.copy(), "thunderbird.desktop");
  const auto la = a.llm.copy(), lb = b.llm.copy();
  EXPECT_EQ(lb.selected_model_id, la.selected_model_id);
  EXPECT_EQ(lb.gpu_enabled, la.gpu_enabled);
  EXPECT_EQ(lb.engine_mode, la.engine_mode);
  EXPECT_EQ(lb.lemonade_url, la.lemonade_url);
  EXPECT_EQ(lb.lemonade_backend, la.lemonade_backend);
  EXPECT_EQ(lb.model_chosen_by_user, la.model_chosen_by_user);
  EXPECT_EQ(b.learned_spam.copy(), a.learned_spam.copy());
  auto clean = a.learned_clean.copy();
  // The entry was exported as confirmed by the user but comes back as Ai: a file does not carry a
  // user's confirmation over.
  for (auto& e : clean) e.confirmed_by = ConfirmationSource::Ai;
  EXPECT_EQ(b.learned_clean.copy(), clean);
  auto findings = a.findings.copy();
  // "<b@x>" was exported unseen; after the import every finding counts as seen.
  for (auto& f : findings) f.seen = true;
  EXPECT_EQ(b.findings.copy(), findings);
  EXPECT_EQ(load_ui_prefs(target.storage), (UiPrefsDto{false, true, 140, false}));
  // The shell and the scheduler followed; the files hold what the state holds.
  EXPECT_EQ(target.shell.calls(), (std::vector<std::string>{"relabel_tray_menu:" + std::to_string(kFrench)}));
  EXPECT_EQ(target.scheduler_restarts, 1);
  for (const char* name : {"accounts.dat", "config.toml", "findings.dat", "learned_spam.dat", "learned_clean.dat"})
    EXPECT_TRUE(fs::exists(target.dir() / name)) << name;
  // A second import adds no learned entry and no finding again. Its polling
  // restart drops the running tasks without waiting: end them here first, so
  // none outlives the harness.
  for (auto& ended : stop_polling(*target.handle)) ended.wait();
  auto again = import_settings_from_path(*target.app, file.string(), platform::SecretText(kExportPass));
  ASSERT_TRUE(again.has_value());
  std::vector<std::string> labels;
  for (const auto& acc : accounts) labels.push_back(acc.label);
  // Accounts, whitelist and sources are counted again although they are already there, while
  // learned entries and findings add 0. Both account labels, "Privat" and "Arbeit", now appear as
  // replaced.
  EXPECT_EQ(*again, (ImportSummaryDto{2, 2, 4, 0, 0, {}, {autostart}, labels, {}}));
}

TEST(BackupExport, ShortPassphraseWritesNothing) {
  BackupHarness h(full_state());
  const auto file = h.dir() / "x.bjwbak";
  // Length is not counted in bytes: "äöü" has six bytes but three characters, and the last one is
  // an "e" with a combining accent, three bytes for one visible letter. All three are too short,
  // while "äöüß" with four characters passes below.
  for (std::string pass : {"abc", "äöü", "e\xCC\x81"}) {
    auto out = export_settings_encrypted(*h.app, file.string(), platform::SecretText(pass));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, ErrorCode::backup_passphrase_too_short);
  }
  EXPECT_FALSE(fs::exists(file));
  // A refused export must not be remembered as the last backup either.
  EXPECT_EQ(find_previous_backup(*h.app), std::nullopt);
  EXPECT_TRUE(export_settings_encrypted(*h.app, file.string(), platform::SecretText("äöüß")));
}

TEST(BackupExport, FailedVerifyKeepsTheOldBackup) {
  BackupHarness h(full_state());
  const auto folder = h.dir() / "backups";
  fs::create_directory(folder);
  const auto file = folder / "alt.bjwbak";
  test::write_file(file, "the good old backup");
  // The hook gets the temporary file's path after the write and before the check, the one moment
  // when damage can be simulated without touching the target.
  h.app->before_verify = [](const fs::path& temp) {
    std::string bytes = test::read_file(temp);
    // XOR with 1 changes the byte whatever its value was, and the length stays the same, so the
    // check has to notice altered content rather than a short file.
    bytes[70] = static_cast<char>(bytes[70] ^ 1);
    test::write_file(temp, bytes);
  };
  auto out = export_settings_encrypted(*h.app, file.string(), platform::SecretText(kExportPass));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::backup_verify_failed);
  EXPECT_EQ(test::read_file(file), "the good old backup");
  // Only the old backup may remain in the folder; a leftover temporary file would show up as a
  // second name.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"alt.bjwbak"});
  // The location is not stored when the export fails, or a later search would be pointed at a
  // backup that was never finished.
  EXPECT_FALSE(fs::exists(h.dir() / "backup_location.json"));

  // A temporary file that cannot be read back: the check's own text.
  h.app->before_verify = [](const fs::path& temp) { ::chmod(temp.c_str(), 0); fs::remove(temp); };
  // The second hook has replaced the first, so this run fails at reading the temporary file back,
  // not at comparing it. The old backup must survive this path as well.
  out = export_settings_encrypted(*h.app, file.string(), platform::SecretText(kExportPass));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "Backup-Datei konnte nicht kontrolliert werden: No such file or directory");
  EXPECT_EQ(test::read_file(file), "the good old backup");
}

TEST(BackupExport, PlantedLinkIsNeverFollowed) {
  BackupHarness h(full_state());
  const auto victim = h.dir() / "victim.txt";
  test::write_file(victim, "keep me");
  const auto file = h.dir() / "neu.bjwbak";
  // The link sits on the obvious temporary name, "neu.bjwbak.tmp". A writer that opened this name
  // and followed the link would overwrite victim.txt.
  fs::create_symlink(victim, file.string() + ".tmp");
  ASSERT_TRUE(export_settings_encrypted(*h.app, file.string(), platform::SecretText(kExportPass)));
  EXPECT_EQ(test::read_file(victim), "keep me");
  // The link itself must stay as well: the export neither removes it nor renames it onto the
  // target.
  EXPECT_TRUE(fs::is_symlink(file.string() + ".tmp"));
  EXPECT_TRUE(is_encrypted_backup(test::read_file(file)));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps only the permission bits. 0600 means that the owner alone can read or write the
  // backup, which holds the account passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BackupExport, WriteFailuresAndAnUnrememberedLocation) {
  BackupHarness h(full_state());
  const auto missing = h.dir() / "gibt-es-nicht" / "x.bjwbak";
  auto out = export_settings_encrypted(*h.app, missing.string(), platform::SecretText(kExportPass));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "Backup-Datei konnte nicht geschrieben werden: No such file or directory");
  // The export reports the missing folder instead of creating it.
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The location cannot be stored (a folder in its place): success, a warning in the log.
  fs::create_directories(h.dir() / "backup_location.json" / "inner");
  // The folder placed at backup_location.json is not empty, so no file can be renamed over it. The
  // capture has to start before the export to catch the warning.
  test::LogCapture log("backup");
  const auto file = h.dir() / "ok.bjwbak";
  ASSERT_TRUE(export_settings_encrypted(*h.app, file.string(), platform::SecretText(kExportPass)));
  ASSERT_EQ(log.lines().size(), 1u);
  // Only the beginning is compared, since the text after the last colon gives the cause of the
  // failure.
  EXPECT_TRUE(log.lines()[0].starts_with(
      "warning|Backup-Pfad konnte nicht fuer die automatische Wiedererkennung gemerkt werden: "
      "Backup-Pfad konnte nicht gespeichert werden: "))
      << log.lines()[0];
  auto opened = decrypt_backup(test::read_file(file), kExportPass);
  ASSERT_TRUE(opened.has_value());
  // The span only views the decrypted text and copies nothing, so opened must stay alive until
  // parsing is done.
  auto record = parse_settings_export(
      std::span(reinterpret_cast<const std::uint8_t*>(opened->view().data()), opened->view().size()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->format, "BrenviaJunkwardenSettings");
  EXPECT_EQ(record->app_version, "1.10.13");
  EXPECT_EQ(record->exported_at_unix, 1'700'000'000u);
  // Engine mode and language are stored as words, "lemonade" and "fr", not as the numbers of their
  // constants.
  EXPECT_EQ(record->ai_engine_mode, "lemonade");
  EXPECT_EQ(record->language, "fr");
  EXPECT_EQ(record->accounts.at(1).password, "pw\"\\\t");
  EXPECT_FALSE(record->accounts.at(1).enabled);
}

// Each row is one file with a passphrase and the answers expected from import and from inspect.
// The two differ wherever inspect can name the kind of file without opening it.
TEST(BackupImport, ReadingAndOpeningAnswers) {
  BackupHarness h;
  const auto dir = h.dir();
  // Writes the file and returns its path, so a row can create its own input in place. Each row
  // uses a different name and so cannot overwrite another's file.
  auto write = [&](const std::string& name, const std::string& bytes) {
    test::write_file(dir / name, bytes);
    return (dir / name).string();
  };
  // The format value is arbitrary and lists such as accounts are absent, yet the import accepts
  // this text: neither is required of a plain backup.
  const std::string plain = R"({"format":"irgendwas","app_version":"0.1","exported_at_unix":1,"poll_interval_secs":60,)"
                            R"("autostart":false,"confirm_before_delete":true,"language":"it"})";
  auto sealed = encrypt_backup_with_params(plain, kExportPass, test::kTinyKdf);
  ASSERT_TRUE(sealed.has_value());
  std::string v2 = *sealed;
  // Byte 6 follows directly after the six letters "BJWBAK" and holds the version. The change is
  // made on a copy because other rows still need the intact file.
  v2[6] = 2;
  struct Row {
    const char* name;
    std::string path;
    std::optional<std::string> pass;
    std::string import_answer;  // error text, or "" for success
    std::string inspect_answer;
  };
  const std::string missing = (dir / "fehlt.bjwbak").string();
  const std::string read_error = "backup_unreadable: No such file or directory";
  EXPECT_EQ(Error(ErrorCode::backup_unreadable).message, "Backup-Datei konnte nicht gelesen werden");
  // "abc" gives a wrong-passphrase answer, not a too-short one, because the minimum length applies
  // to exports only. Inspect calls even the bare magic and version 2 "encrypted", so it does not
  // look at the rest. After plain text a line break is accepted, but a second JSON value is not.
  const Row rows[] = {
      {"no passphrase", write("a", *sealed), std::nullopt, "backup_passphrase_required", "encrypted"},
      {"empty passphrase", write("b", *sealed), "", "backup_passphrase_required", "encrypted"},
      {"short wrong passphrase", write("c", *sealed), "abc", "backup_wrong_passphrase", "encrypted"},
      {"right passphrase", write("d", *sealed), kExportPass, "", "encrypted"},
      {"just the magic", write("e", "BJWBAK"), kExportPass, "backup_corrupt", "encrypted"},
      {"version 2", write("f", v2), kExportPass, "backup_unsupported_version", "encrypted"},
      {"plain with a passphrase", write("g", plain + "\r\n"), "ignored", "", "legacy_plain"},
      {"empty file", write("h", ""), std::nullopt, "backup_not_a_backup", "backup_not_a_backup"},
      {"trailing text", write("i", plain + "{}"), std::nullopt, "backup_not_a_backup", "backup_not_a_backup"},
      {"byte-order mark", write("j", "\xEF\xBB\xBF" + plain), std::nullopt, "backup_not_a_backup",
       "backup_not_a_backup"},
      {"missing file", missing, kExportPass, read_error, read_error},
      {"a folder", dir.string(), kExportPass, "backup_unreadable: Keine regulaere Datei",
       "backup_unreadable: Keine regulaere Datei"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The passphrase is moved into the import, so each row builds its own. A missing one (nullopt)
    // and an empty one ("") are different inputs that must give the same answer.
    std::optional<platform::SecretText> pass;
    if (row.pass) pass.emplace(*row.pass);
    auto imported = import_settings_from_path(*h.app, row.path, std::move(pass));
    if (row.import_answer.empty()) {
      ASSERT_TRUE(imported.has_value()) << imported.error().message;
      // Italian comes from the "language":"it" in the plain text, which shows that the settings
      // were applied and not merely parsed.
      EXPECT_EQ(h.state->language.copy(), kItalian);
    } else {
      ASSERT_FALSE(imported.has_value());
      EXPECT_EQ(test::error_shown(imported.error()), row.import_answer);
    }
    auto inspected = inspect_backup_file(row.path);
    EXPECT_EQ(inspected ? *inspected : test::error_shown(inspected.error()), row.inspect_answer);
  }
}

TEST(BackupImport, HugeFileIsRefusedUnread) {
  test::TempDir tmp;
  const auto path = tmp.path() / "riesig.bjwbak";
  {
    test::write_file(path, "BJWBAK");
    // 300 << 20 is 314572800 bytes, above the cap of 268435456 (256 << 20). The file still starts
    // with the magic, so its size is the only reason to refuse it.
    fs::resize_file(path, std::uint64_t{300} << 20);  // sparse: no disk, no memory
  }
  const std::string refused =
      "Backup-Datei konnte nicht gelesen werden: Datei ist zu gross: 314572800 Bytes, hoechstens 268435456";
  EXPECT_EQ(inspect_backup_file(path.string()).error().message, refused);
  BackupHarness h;
  // Import must give the same text as inspect, so the cap holds for both commands, and it comes
  // before any answer about the passphrase or the content.
  EXPECT_EQ(import_settings_from_path(*h.app, path.string(), platform::SecretText(kExportPass)).error().message, refused);
}

}  // namespace
}  // namespace bjw
