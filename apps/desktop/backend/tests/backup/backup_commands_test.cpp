// The six backup commands as the page reaches them through the dispatch.
#include <gtest/gtest.h>

#include "backup/backup_commands.h"
#include "backup_harness.h"
#include "command_test_support.h"

namespace bjw {
namespace {

using nlohmann::json;

// The steps share one dispatch and one file on disk, so their order counts: the null from
// find_previous_backup must be checked before the first export, and each later import or inspect
// reads what that export wrote.
TEST(BackupCommands, ThroughTheDispatch) {
  test::CommandHarness h;
  // With no BackupApp in the environment, each call still has to answer with the plain
  // not_available message.
  for (const char* name : {"default_backup_dir", "find_previous_backup", "dismiss_previous_backup"})
    EXPECT_EQ(h.call(name).text, Error(ErrorCode::not_available).message) << name;

  const auto docs = h.scan.tmp.path() / "Dokumente";
  h.env.backup = std::make_shared<BackupApp>(h.scan.app, h.shell, h.pool, nullptr,
                                             [docs] { return Result<std::filesystem::path>(docs); });
  h.env.backup->kdf = test::kTinyKdf;
  const std::string folder = (docs / "BrenviaJunkwarden Backups").string();
  EXPECT_EQ(h.call("default_backup_dir").text, json(folder).dump());
  const std::string file = folder + "/neu.bjwbak";

  EXPECT_EQ(h.call("find_previous_backup").text, "null");
  // An export does not create a missing folder, so the default folder must exist by now; the test
  // itself never makes it.
  auto exported = h.call("export_settings_encrypted", json{{"path", file}, {"passphrase", "Sommer-Regen"}});
  EXPECT_TRUE(exported.ok) << exported.text;
  EXPECT_EQ(exported.text, "null");
  // The refused export must leave the earlier file alone: the import further down still opens it
  // with "Sommer-Regen".
  EXPECT_EQ(h.call("export_settings_encrypted", json{{"path", file}, {"passphrase", "abc"}}).code,
            "backup_passphrase_too_short");
  EXPECT_EQ(h.call("find_previous_backup").text, json(file).dump());
  EXPECT_EQ(h.call("inspect_backup_file", json{{"path", file}}).text, "\"encrypted\"");
  EXPECT_EQ(h.call("import_settings_from_path", json{{"path", file}, {"passphrase", nullptr}}).code,
            "backup_passphrase_required");
  EXPECT_EQ(h.call("import_settings_from_path", json{{"path", file}, {"passphrase", "falsch"}}).code,
            "backup_wrong_passphrase");
  {
    // A file asking for 512 MiB and 12 passes is refused at once, with its own code.
    std::string costly = test::read_file(file);
    // Two little-endian 32-bit numbers: 0x00080000 = 524288 KiB = 512 MiB, then 0x0c = 12 passes.
    // The explicit length 8 is needed because the literal starts with a zero byte and would
    // otherwise give an empty string.
    const std::string cost("\x00\x00\x08\x00\x0c\x00\x00\x00", 8);
    costly.replace(8, cost.size(), cost);
    const std::string costly_file = folder + "/teuer.bjwbak";
    test::write_file(costly_file, costly);
    // The passphrase is the right one, so only the changed cost fields can cause the refusal.
    EXPECT_EQ(h.call("import_settings_from_path", json{{"path", costly_file}, {"passphrase", "Sommer-Regen"}}).code,
              "backup_kdf_too_costly");
  }
  auto imported = h.call("import_settings_from_path", json{{"path", file}, {"passphrase", "Sommer-Regen"}});
  EXPECT_TRUE(imported.ok) << imported.text;
  // Comparing the whole text pins the field names and their order too, not just the zero counts.
  EXPECT_EQ(imported.text, R"({"accounts_imported":0,"whitelist_imported":0,"blocklist_sources_imported":0,)"
                           R"("learned_imported":0,"findings_imported":0,"warnings":[],"skipped":[],)"
                           R"("accounts_replaced":[],"clean_senders_authenticated":[],"blocklist_sources_added":[],)"
                           R"("findings_skipped":0})");
  EXPECT_EQ(h.call("dismiss_previous_backup").text, "null");
  EXPECT_EQ(h.call("find_previous_backup").text, "null");
  EXPECT_EQ(h.call("inspect_backup_file", json{{"path", folder + "/fehlt"}}).text,
            "Backup-Datei konnte nicht gelesen werden: No such file or directory");
}

}  // namespace
}  // namespace bjw
