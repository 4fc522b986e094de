#include "storage/startup.h"

#include <gtest/gtest.h>

#include "storage/account_store.h"
#include "platform/credential_store_fake.h"
#include "records/settings_toml.h"
#include "storage/secure_store.h"
#include "storage/settings_store.h"
#include "test_support.h"

namespace bjw {
namespace {

using platform::FakeCredentialStore;
const std::string kSvc = "BrenviaJunkwarden";

StoredAccount old_account(std::uint8_t n, std::string label) {
  StoredAccount a;
  a.id.bytes[15] = n;
  a.label = std::move(label);
  a.protocol = ProtocolDto::Imap;
  a.host = "imap.example";
  a.port = 993;
  a.username = "u" + std::to_string(n);
  a.pop3_seen_uidls = {"d", "d"};
  return a;
}

class Startup : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp.path();
  FakeCredentialStore creds;
  std::unique_ptr<StorageContext> ctx = fresh();
  StoredAccount a1 = old_account(1, "Eins"), a2 = old_account(2, "Zwei");

  std::unique_ptr<StorageContext> fresh() {
    return std::make_unique<StorageContext>(creds, [this] { return Result<std::filesystem::path>(dir); },
                                            std::make_shared<FakeClock>());
  }
  void old_layout() {
    StoredConfig c;
    c.accounts = {a1, a2};
    ASSERT_TRUE(save_config(dir, c));
  }
  std::vector<PrivateAccount> stored() {
    auto r = load_encrypted_json<AccountsFile>(ctx->keys(), dir / "accounts.dat", "accounts");
    return r && *r ? (**r).accounts : std::vector<PrivateAccount>{};
  }
  std::vector<StoredAccount> config_accounts() { return load_config(dir, FakeClock())->accounts; }
  std::string pw(const StoredAccount& a) { return *creds.get(kSvc, legacy_password_user(a.id)); }
};

TEST_F(Startup, MigrationOutcomes) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> passwords;  // in accounts.dat afterwards, by file order; empty = no file
    std::size_t config_accounts_left;
    bool entries_deleted;
    std::vector<std::string> log;  // the lines, in order
    std::size_t result_accounts;
  };
  auto both = [&] {
    creds.put(kSvc, legacy_password_user(a1.id), "pw1");
    creds.put(kSvc, legacy_password_user(a2.id), "pw2");
  };
  std::vector<Row> rows = {
      {"both entries present", both, {"pw1", "pw2"}, 0, true,
       {"info|2 Konto/Konten auf verschluesselte Speicherung umgestellt"}, 2},
      {"second entry missing", [&] { creds.put(kSvc, legacy_password_user(a1.id), "pw1"); }, {"pw1", ""}, 0, true,
       {"warning|Kein Passwort fuer Konto 'Zwei' im Credential-Store - Konto wird ohne Passwort uebernommen",
        "info|2 Konto/Konten auf verschluesselte Speicherung umgestellt"},
       2},
      {"store fails on reading", both, {}, 2, false, {"warning|Konten-Migration verschoben, Credential-Store nicht lesbar: gesperrt"}, 0},
      {"first account already moved",
       [&] {
         creds.put(kSvc, legacy_password_user(a2.id), "pw2");
         AccountsFile f{{PrivateAccount{a1.id, "Eins", ProtocolDto::Imap, "imap.example", 993, "u1", "early", true, {}, {}}}};
         ASSERT_TRUE(save_encrypted_json(ctx->keys(), dir / "accounts.dat", "accounts", f));
         creds.put(kSvc, legacy_password_user(a1.id), "stale");
       },
       {"early", "pw2"}, 0, true, {"info|2 Konto/Konten auf verschluesselte Speicherung umgestellt"}, 2},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    creds.heal();
    for (const auto& a : {a1, a2}) (void)(*creds.open(kSvc, legacy_password_user(a.id)))->remove();
    old_layout();
    row.arrange();
    if (std::string(row.name) == "store fails on reading") creds.fail(FakeCredentialStore::Op::Read, "gesperrt");
    ctx = fresh();
    const int reads_before = creds.calls(FakeCredentialStore::Op::Read);
    test::LogCapture log("account_store");
    auto result = load_config_and_accounts(*ctx);
    creds.heal();
    std::vector<std::string> passwords;
    for (const auto& p : stored()) passwords.push_back(p.password);
    EXPECT_EQ(passwords, row.passwords);
    EXPECT_EQ(config_accounts().size(), row.config_accounts_left);
    EXPECT_EQ(!creds.get(kSvc, legacy_password_user(a1.id)), row.entries_deleted);
    EXPECT_EQ(log.lines(), row.log);
    EXPECT_EQ(result.accounts.size(), row.result_accounts);
    if (std::string(row.name) == "first account already moved") {
      // The data key and the second account's password; the first is not read again.
      EXPECT_EQ(creds.calls(FakeCredentialStore::Op::Read) - reads_before, 2);
    }
  }
}

TEST_F(Startup, KeyUnavailablePostponesAndKeepsEverything) {
  old_layout();
  creds.put(kSvc, legacy_password_user(a1.id), "pw1");
  creds.fail(FakeCredentialStore::Op::Open, "kein Dienst");
  test::write_file(dir / "accounts.dat", std::string("BJWDAT\x01", 7) + std::string(50, 'q'));
  test::LogCapture log("account_store");
  auto result = load_config_and_accounts(*ctx);
  EXPECT_TRUE(result.accounts.empty());
  EXPECT_EQ(config_accounts().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "accounts.dat"));
  const std::string cause = "Zugriff auf den OS-Credential-Store fehlgeschlagen: kein Dienst";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning|Konten-Migration verschoben, Datenschluessel nicht verfuegbar: " + cause,
                             "warning|Konten konnten nicht geladen werden, Datenschluessel nicht verfuegbar: " + cause}));
}

TEST_F(Startup, UndecryptableAccountsFileIsSetAside) {
  ASSERT_TRUE(save_encrypted_json(ctx->keys(), dir / "accounts.dat", "findings", std::vector<int>{}));
  test::LogCapture log("account_store");
  auto result = load_config_and_accounts(*ctx);
  EXPECT_TRUE(result.accounts.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "accounts.dat.unreadable-1700000000"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "error|accounts.dat nicht entschluesselbar, beiseite geschoben (Some(\"" +
                                (dir / "accounts.dat.unreadable-1700000000").string() +
                                "\")): Passphrase falsch oder Datei veraendert");
}

TEST_F(Startup, AccountsFileThatCannotBeReadIsHeldNotSetAside) {
  old_layout();
  std::filesystem::create_directory(dir / "accounts.dat");  // reading it fails with EISDIR
  test::LogCapture log("account_store");
  auto result = load_config_and_accounts(*ctx);
  EXPECT_TRUE(result.accounts.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "accounts.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir / "accounts.dat.unreadable-1700000000"));
  EXPECT_EQ(config_accounts().size(), 2u);  // the migration waits for a readable file
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("warning|Konten-Migration verschoben, accounts.dat nicht lesbar: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("error|accounts.dat konnte nicht gelesen werden, Datei bleibt unveraendert: Datei ", 0), 0u)
      << lines[1];
  // No change of an account overwrites it while it cannot be read.
  EXPECT_FALSE(set_stored_account_enabled(*ctx, a1.id, false));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "accounts.dat"));
}

TEST_F(Startup, UnparsableConfigGivesDefaultsAndStoredAccounts) {
  MailAccount m;
  m.label = "Konto";
  m.server = account_from_input(ProtocolDto::Pop3, "h", 995, "u", "p");
  m.pop3_seen_uidls = {"a"};
  ASSERT_TRUE(store_account(*ctx, m, "p"));
  test::write_file(dir / "config.toml", "autostart = maybe\n");
  test::LogCapture log("account_store");
  auto result = load_config_and_accounts(*ctx);
  ASSERT_EQ(result.accounts.size(), 1u);
  EXPECT_EQ(result.accounts[0].server.config.password, "p");
  EXPECT_EQ(result.poll_interval_secs, 300u);
  EXPECT_EQ(result.blocklist_sources, default_blocklist_sources());
  EXPECT_EQ(test::read_file(dir / "config.toml"), "autostart = maybe\n");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().rfind("warning|Konfiguration konnte nicht geladen werden: Konfigurationsdatei ", 0), 0u);
}

TEST(StartupSettingsBuild, Normalisation) {
  struct Row {
    std::string language;
    std::optional<std::string> backend;
    std::uint8_t index;
    std::string backend_out;
  } rows[] = {
      {"en", "vulkan", 1, "vulkan"}, {"EN", "Vulkan", 0, "auto"}, {"it", std::nullopt, 4, "auto"},
      {"de", "", 0, "auto"},         {"fr", "cuda", 2, "cuda"},   {"es", "rocm", 3, "rocm"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    StoredConfig c;
    c.language = row.language;
    c.llm.lemonade_backend = row.backend;
    auto s = build_startup_settings(c, {});
    EXPECT_EQ(s.language, row.index);
    EXPECT_EQ(s.llm.lemonade_backend, row.backend_out);
  }
  PrivateAccount p{Uuid{}, "L", ProtocolDto::Pop3, "h", 1, "u", "p", true, {}, {"x", "x", "y"}};
  EXPECT_EQ(mail_account_from(p).pop3_seen_uidls.size(), 2u);
}

}  // namespace
}  // namespace bjw
