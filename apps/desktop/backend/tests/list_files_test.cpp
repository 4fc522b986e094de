/*
 * Runs the loading and saving of the encrypted list files in a temporary folder, with a fake
 * credential store and a fake clock. The table test lays out files, optionally makes the store
 * fail, loads through a new StorageContext and then compares four things: the list, the folder's
 * content, the log line and whether the file is held against saving. Holds belong to the
 * StorageContext, so a test that imitates a restart builds another one over the same folder. The
 * remaining tests cover held files, labels, a second process made with fork, and saves from
 * parallel threads.
 */
#include "storage/list_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/credential_store_fake.h"
#include "platform/instance_lock.h"
#include "storage/secure_store.h"
#include "test_support.h"

namespace bjw {
namespace {

using platform::FakeCredentialStore;

const std::vector<LearnedSpamEntry> kSpam = {
    {"a@x.example", "x.example", "fp1", {"Bank"}, 1},
    {"b@y.example", "y.example", "fp2", {}, 2},
};
// Built from kSpam during static initialisation, so it has to stay below it.
const std::string kSpamJson = to_json(kSpam);

// An empty optional means the file is absent, while an empty string means a file of zero length;
// the loader treats the two differently.
struct Disk {
  std::optional<std::string> dat;   // raw bytes of learned_spam.dat; "SEALED" = kSpam sealed, "FOLDER" = unreadable
  std::optional<std::string> json;  // learned_spam.json
};

// Members are initialised in the order written: dir needs tmp, ctx needs creds and clock, and the
// two paths need dir.
class ListFiles : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp.path();
  FakeCredentialStore creds;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StorageContext ctx{creds, [this] { return Result<std::filesystem::path>(dir); }, clock};
  std::filesystem::path dat = dir / "learned_spam.dat";
  std::filesystem::path legacy = dir / "learned_spam.json";

  // Must run while the store works, because sealing needs the data key. The ASSERT inside ends
  // only this method, not the calling test.
  void lay_out(const Disk& disk) {
    if (disk.dat) {
      if (*disk.dat == "SEALED") {
        ASSERT_TRUE(save_encrypted_json(ctx.keys(), dat, "learned_spam", kSpam));
      } else if (*disk.dat == "FOLDER") {
        std::filesystem::create_directory(dat);  // reading it fails with EISDIR
      } else {
        test::write_file(dat, *disk.dat);
      }
    }
    if (disk.json) test::write_file(legacy, *disk.json);
  }
  // Sorted because a directory iterator gives no fixed order. The lock file is left out, so the
  // expected names cover list data only.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != platform::instance_lock_name) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// An encrypted file takes precedence over the plain one, even when it cannot be used: the plain
// list is then kept but not loaded. A plain file is removed only once its content is sealed or a
// readable encrypted file exists.
TEST_F(ListFiles, LoadOutcomes) {
  const std::string display = "Spam-Lernliste";
  struct Row {
    const char* name;
    Disk disk;
    // Makes opening the credential store fail during the load, after the files are laid out.
    bool key_unavailable;
    std::vector<LearnedSpamEntry> list;
    std::vector<std::string> files_after;
    std::string log_start;  // "" = no log line
    // True where the encrypted file stays in place unread. A file set aside needs no hold, since
    // its name is free again.
    bool held;
  } rows[] = {
      {"neither file", {}, false, {}, {}, "", false},
      {"encrypted readable, plain present", {"SEALED", kSpamJson}, false, kSpam, {"learned_spam.dat"}, "", false},
      {"encrypted, key unavailable", {"SEALED", kSpamJson}, true, {}, {"learned_spam.dat", "learned_spam.json"},
       "warning|Spam-Lernliste: Datenschluessel nicht verfuegbar, Liste startet leer: Zugriff auf den "
       "OS-Credential-Store fehlgeschlagen: kein Dienst",
       true},
      {"encrypted undecryptable, plain kept", {std::string("BJWDAT\x01", 7) + std::string(60, 'z'), kSpamJson}, false,
       {}, {"learned_spam.dat.unreadable-1700000000", "learned_spam.json"},
       "error|Spam-Lernliste: Datei " + (dir / "learned_spam.dat").string() + " nicht entschluesselbar, beiseite "
       "geschoben nach " + (dir / "learned_spam.dat.unreadable-1700000000").string() +
           ": Passphrase falsch oder Datei veraendert",
       false},
      {"encrypted cannot be read: held, not set aside", {"FOLDER", kSpamJson}, false, {},
       {"learned_spam.dat", "learned_spam.json"},
       "error|Spam-Lernliste: Datei " + (dir / "learned_spam.dat").string() +
           " konnte nicht gelesen werden, sie bleibt unveraendert: ",
       true},
      {"encrypted of zero length", {"", std::nullopt}, false, {}, {"learned_spam.dat.unreadable-1700000000"},
       "error|Spam-Lernliste: Datei ", false},
      {"encrypted holding plain JSON", {kSpamJson, std::nullopt}, false, {}, {"learned_spam.dat.unreadable-1700000000"},
       "error|Spam-Lernliste: Datei ", false},
      {"plain only, valid", {std::nullopt, kSpamJson + " \n"}, false, kSpam, {"learned_spam.dat"},
       "info|Spam-Lernliste: auf verschluesselte Speicherung umgestellt", false},
      {"plain only, empty array", {std::nullopt, "[]"}, false, {}, {"learned_spam.dat"},
       "info|Spam-Lernliste: auf verschluesselte Speicherung umgestellt", false},
      {"plain with trailing text", {std::nullopt, kSpamJson + "x"}, false, {}, {"learned_spam.json"},
       "warning|Spam-Lernliste: alte Datei " + (dir / "learned_spam.json").string() + " ist ungueltig: ", false},
      {"plain element lacking a key", {std::nullopt, R"([{"from_address":"a"}])"}, false, {}, {"learned_spam.json"},
       "warning|Spam-Lernliste: alte Datei ", false},
      {"plain not UTF-8", {std::nullopt, "[{\"from_address\":\"\xff\"}]"}, false, {}, {"learned_spam.json"},
       "warning|Spam-Lernliste: alte Datei ", false},
      {"plain valid, key unavailable for the move", {std::nullopt, kSpamJson}, true, kSpam, {"learned_spam.json"},
       "warning|Spam-Lernliste: Migration auf verschluesselte Speicherung fehlgeschlagen: Zugriff auf den "
       "OS-Credential-Store fehlgeschlagen: kein Dienst",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    // Undoes the failure set by an earlier row, which would otherwise break the sealing in
    // lay_out.
    creds.heal();
    lay_out(row.disk);
    if (row.key_unavailable) creds.fail(FakeCredentialStore::Op::Open, "kein Dienst");
    // A new context per row, so that no hold or key from an earlier row can affect the result.
    StorageContext fresh{creds, [this] { return Result<std::filesystem::path>(dir); }, clock};
    // Created after lay_out and before the load, so it records the load's lines alone.
    test::LogCapture log("account_store");
    EXPECT_EQ(load_learned_spam_list(fresh), row.list);
    EXPECT_EQ(files(), row.files_after);
    auto lines = log.lines();
    if (row.log_start.empty()) {
      // The text after << is evaluated only if the check fails, so lines[0] is not touched when
      // the list is empty.
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Compares the start only, as several rows leave out the detail that follows.
      EXPECT_EQ(lines[0].rfind(row.log_start, 0), 0u) << lines[0];
    }
    EXPECT_EQ(fresh.is_held(dat), row.held);
  }
}

// A load that failed for want of the key yields an empty list; saving that list would destroy the
// two stored entries.
TEST_F(ListFiles, HeldFileIsNotOverwrittenUntilItLoads) {
  lay_out({"SEALED", std::nullopt});
  const std::string good = test::read_file(dat);
  creds.fail(FakeCredentialStore::Op::Open, "kein Dienst");
  StorageContext cold{creds, [this] { return Result<std::filesystem::path>(dir); }, clock};
  EXPECT_TRUE(load_learned_spam_list(cold).empty());
  // With the key available again, the refusal below comes from the hold and not from the store.
  creds.heal();
  auto refused = write_learned_spam_list(cold, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(test::read_file(dat), good);
  // A later start with the key loads it and may save again.
  StorageContext warm{creds, [this] { return Result<std::filesystem::path>(dir); }, clock};
  EXPECT_EQ(load_learned_spam_list(warm), kSpam);
  EXPECT_TRUE(write_learned_spam_list(warm, {}));
}

// At one second before 1970 no set-aside name is made: the file stays where it is, the log line
// mentions no move, and the hold refuses the save.
TEST_F(ListFiles, ClockBefore1970KeepsTheFileAndHoldsIt) {
  test::write_file(dat, "garbage");
  StorageContext before_1970{creds, [this] { return Result<std::filesystem::path>(dir); },
                             std::make_shared<FakeClock>(std::chrono::system_clock::time_point{std::chrono::seconds{-1}})};
  test::LogCapture log("account_store");
  EXPECT_TRUE(load_learned_spam_list(before_1970).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "error|Spam-Lernliste: Datei " + dat.string() +
                                " nicht entschluesselbar: Datei ist kein verschluesseltes BrenviaJunkwarden-Backup");
  EXPECT_TRUE(std::filesystem::exists(dat));
  EXPECT_FALSE(write_learned_spam_list(before_1970, kSpam));
  EXPECT_EQ(test::read_file(dat), "garbage");
}

TEST_F(ListFiles, ThreeListsRoundTripUnderTheirOwnLabels) {
  FindingRecord f;
  f.account_id = Uuid::new_v4();
  // Set in the record and again in its result, which carries its own message id.
  f.message_id = "42";
  f.risk_band = "Red";
  f.result.message_id = "42";
  std::vector<LearnedCleanEntry> clean = {{"ok.example", "known", ConfirmationSource::User, 5, "Hi", {"Phishing"}, 3}};
  ASSERT_TRUE(write_findings_list(ctx, {f}));
  ASSERT_TRUE(write_learned_spam_list(ctx, kSpam));
  ASSERT_TRUE(write_learned_clean_list(ctx, clean));
  EXPECT_EQ(load_findings_list(ctx), std::vector<FindingRecord>{f});
  EXPECT_EQ(load_learned_spam_list(ctx), kSpam);
  EXPECT_EQ(load_learned_clean_list(ctx), clean);
  // Same key and an intact file, but another label: decryption has to fail, so one list's file
  // cannot pass for another's.
  auto wrong = load_encrypted_json<std::vector<FindingRecord>>(ctx.keys(), dir / "findings.dat", "accounts");
  ASSERT_FALSE(wrong);
}

// A second running process finds the folder locked: its save is refused and
// the first one's file stays whole; once the first has ended, saving works.
TEST(InstanceLock, SecondProcessIsRefusedAndNothingIsTorn) {
  test::TempDir tmp;
  platform::FakeCredentialStore creds;
  const auto dir = tmp.path();
  StorageContext ctx{creds, [&] { return Result<std::filesystem::path>(dir); }, std::make_shared<FakeClock>()};
  // After the fork each process works on its own copy of ctx. Without a key made beforehand, the
  // parent could not count on decrypting what the child saved.
  ASSERT_TRUE(ctx.keys().data_key());  // one key for both processes; the folder is not touched yet
  const std::vector<LearnedSpamEntry> first = {{"a@x.example", "x.example", "f", {}, 1}};
  const std::vector<LearnedSpamEntry> second = {{"b@y.example", "y.example", "g", {}, 2}};
  // The child sends one byte through ready to report its save. No data passes through done;
  // closing it tells the child to end.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its own copy of done's write end, or its read would never see the end of the
  // pipe. It leaves through _exit, so the TempDir destructor does not delete the folder the parent
  // still uses.
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    // Reported as a byte because a failed check in the child would not reach the parent's test
    // result.
    const char ok = write_learned_spam_list(ctx, first) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char end = 0;
    (void)!::read(done[0], &end, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = 0;
  // Blocks until the child has saved and holds the lock. If the child dies early, read returns 0
  // instead of hanging, since the parent has closed its own write end.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, '1');
  auto refused = write_learned_spam_list(ctx, second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Konfigurationsverzeichnis " + dir.string() +
                                         " ist in Benutzung: von einem anderen laufenden Programm gesperrt");
  ::close(done[1]);
  int status = 0;
  // Waiting for the child's end matters for the last save: the folder stays locked as long as that
  // process lives.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  auto stored = load_encrypted_json<std::vector<LearnedSpamEntry>>(ctx.keys(), dir / "learned_spam.dat", "learned_spam");
  // Two levels: the outer one tells whether reading succeeded, the inner one whether there is a
  // list.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, first);
  EXPECT_TRUE(write_learned_spam_list(ctx, second));
  EXPECT_EQ(load_learned_spam_list(ctx), second);
}

// Sixteen threads each add an entry and save. If a saver holding 15 entries could write after one
// holding 16, the file would end up with 15. Only the count is checked, as the order of the
// threads is open.
TEST_F(ListFiles, LastSaveWritesTheNewestState) {
  AppState state({.poll_interval_secs = 0});
  std::vector<std::jthread> savers;
  for (std::uint64_t i = 1; i <= 16; ++i)
    savers.emplace_back([&, i] {
      // Adding and saving are separate steps, so other threads can add entries between them.
      state.learned_spam.write([&](auto& list) { list.push_back({"a", "b", "c", {}, i}); });
      EXPECT_TRUE(save_learned_spam(ctx, state));
    });
  // Destroying the jthreads joins them, so every save has finished before the load.
  savers.clear();
  EXPECT_EQ(load_learned_spam_list(ctx).size(), 16u);
}

}  // namespace
}  // namespace bjw
