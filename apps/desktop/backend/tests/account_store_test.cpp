#include "storage/account_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <thread>
#include <unordered_set>

#include "platform/credential_store_fake.h"
#include "storage/secure_store.h"
#include "storage/state.h"
#include "test_support.h"

namespace bjw {
namespace {

using platform::FakeCredentialStore;

MailAccount numbered_account(std::uint8_t n, std::string label) {
  MailAccount a;
  a.id.bytes[15] = n;
  a.label = std::move(label);
  a.server = account_from_input(ProtocolDto::Pop3, "pop.example", 995, "user", "ignored");
  a.last_seen_uid = 7;
  a.pop3_seen_uidls = {"u1"};
  return a;
}

class AccountStore : public ::testing::Test {
 protected:
  test::TempDir tmp;
  FakeCredentialStore creds;
  StorageContext ctx{creds, [this] { return Result<std::filesystem::path>(tmp.path()); }, std::make_shared<FakeClock>()};
  std::filesystem::path path = tmp.path() / "accounts.dat";

  std::vector<PrivateAccount> stored() {
    auto r = load_encrypted_json<AccountsFile>(ctx.keys(), path, "accounts");
    EXPECT_TRUE(r && *r);
    return r && *r ? (**r).accounts : std::vector<PrivateAccount>{};
  }
};

TEST_F(AccountStore, WithoutAFile) {
  auto missing = update_stored_account(ctx, numbered_account(1, "A"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Konto wurde nicht gefunden");
  EXPECT_FALSE(std::filesystem::exists(path));
  struct Row {
    const char* name;
    std::function<Result<void>()> op;
  } rows[] = {
      {"remove", [&] { return remove_stored_account(ctx, numbered_account(1, "A").id); }},
      {"switch", [&] { return set_stored_account_enabled(ctx, numbered_account(1, "A").id, false); }},
      {"scan state", [&] { return save_account_scan_state(ctx, numbered_account(1, "A").id, 3, {}, 7); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(path);
    ASSERT_TRUE(row.op());
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(AccountStore, Operations) {
  ASSERT_TRUE(store_account(ctx, numbered_account(1, "A"), "pw-a"));
  ASSERT_TRUE(store_account(ctx, numbered_account(2, "B"), "pw-b"));
  ASSERT_TRUE(store_account(ctx, numbered_account(1, "A2"), "pw-a2"));  // replaced and moved last
  auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "B");
  EXPECT_EQ(list[1].label, "A2");
  EXPECT_EQ(list[1].password, "pw-a2");
  EXPECT_EQ(list[1].last_seen_uid, 7u);

  ASSERT_TRUE(set_stored_account_enabled(ctx, numbered_account(1, "").id, false));
  MailAccount edited = numbered_account(1, "A3");
  edited.enabled = true;
  edited.last_seen_uid.reset();
  edited.pop3_seen_uidls.clear();
  ASSERT_TRUE(update_stored_account(ctx, edited, std::nullopt));
  list = stored();
  EXPECT_EQ(list[1].label, "A3");
  EXPECT_EQ(list[1].password, "pw-a2");  // no password given: kept
  EXPECT_FALSE(list[1].enabled);         // never changed by an update
  EXPECT_FALSE(list[1].last_seen_uid);
  ASSERT_TRUE(update_stored_account(ctx, edited, "new"));
  EXPECT_EQ(stored()[1].password, "new");

  ASSERT_TRUE(save_account_scan_state(ctx, numbered_account(2, "").id, std::nullopt, {"x", "y"}, 42));
  list = stored();
  EXPECT_FALSE(list[0].last_seen_uid);
  EXPECT_EQ(list[0].pop3_seen_uidls.size(), 2u);
  EXPECT_EQ(list[0].uid_validity, 42u);  // survives a restart, so a changed mailbox is noticed

  creds.put("BrenviaJunkwarden", legacy_password_user(numbered_account(9, "").id), "old");
  ASSERT_TRUE(remove_stored_account(ctx, numbered_account(9, "").id));  // not stored: still succeeds, entry deleted
  EXPECT_FALSE(creds.get("BrenviaJunkwarden", legacy_password_user(numbered_account(9, "").id)));
  creds.fail(FakeCredentialStore::Op::Remove, "kaputt");
  ASSERT_TRUE(remove_stored_account(ctx, numbered_account(2, "").id));
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AccountStore, FileFormsAndLoadFailures) {
  const std::string id = "00000000-0000-0000-0000-000000000001";
  auto seal = [&](const std::string& json) {
    ASSERT_TRUE(save_encrypted_text(ctx.keys(), path, "accounts", [&] { return Result<WipedText>(WipedText(json)); }));
  };
  const std::string base = R"({"id":")" + id + R"(","label":"L","protocol":"imap","host":"h","port":993,"username":"u")";
  struct Row {
    const char* name;
    std::string json;
    bool readable;
  } rows[] = {
      {"defaults for the last three", R"({"accounts":[)" + base + R"(,"password":"p"}]})", true},
      {"extra key", R"({"accounts":[)" + base + R"(,"password":"p","color":"red"}]})", true},
      {"null watermark", R"({"accounts":[)" + base + R"(,"password":"p","last_seen_uid":null}]})", true},
      {"positional form", R"([[[")" + id + R"(","L","pop3","h",995,"u","p"]]])", true},
      {"no password", R"({"accounts":[)" + base + "}]}", false},
      {"port out of range", R"({"accounts":[{"id":")" + id + R"(","label":"L","protocol":"imap","host":"h","port":70000,"username":"u","password":"p"}]})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    seal(row.json);
    auto r = set_stored_account_enabled(ctx, *Uuid::parse(id), true);
    EXPECT_EQ(r.has_value(), row.readable) << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_EQ(r.error().message.rfind("Datei nicht lesbar: Inhalt ist kein gueltiges JSON: ", 0), 0u);
      EXPECT_EQ(r.error().message.find("\"p\""), std::string::npos);  // the password is never quoted
    } else {
      auto list = stored();
      ASSERT_EQ(list.size(), 1u);
      EXPECT_TRUE(list[0].enabled);
      EXPECT_EQ(to_json(AccountsFile{list}).find("color"), std::string::npos);
    }
  }
  FakeCredentialStore down;
  down.fail(FakeCredentialStore::Op::Open, "kein Dienst");
  StorageContext cold{down, [this] { return Result<std::filesystem::path>(tmp.path()); }, std::make_shared<FakeClock>()};
  const std::string before = test::read_file(path);
  auto r = store_account(cold, numbered_account(3, "C"), "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Datenschluessel nicht verfuegbar: ", 0), 0u);
  EXPECT_EQ(test::read_file(path), before);
}

TEST_F(AccountStore, ConcurrentChangesAreNotLost) {
  {
    std::vector<std::jthread> threads;
    for (std::uint8_t i = 1; i <= 8; ++i)
      threads.emplace_back([&, i] { EXPECT_TRUE(store_account(ctx, numbered_account(i, "x"), "pw")); });
  }
  EXPECT_EQ(stored().size(), 8u);
}

// An edit (new server, scan state cleared), a delete's forgotten POP3 id and
// a scan's watermark (taken against the old server, merged as the scan
// merges it) meet in every order, the second one let in while the first is
// inside its change: memory and file end alike, no old server's watermark
// stands under the new server, and the forgotten id never comes back.
TEST_F(AccountStore, EditDeleteAndWatermarkInterleaveWithoutAnOlderWriteLast) {
  const MailAccount before = numbered_account(1, "A");
  const AccountServer moved = account_from_input(ProtocolDto::Pop3, "pop.other.example", 995, "user", "ignored");
  const auto same = [](const AccountServer& a, const AccountServer& b) {
    return a.protocol == b.protocol && a.config.host == b.config.host && a.config.port == b.config.port &&
           a.config.username == b.config.username;
  };
  using Op = std::function<bool(MailAccount&)>;
  const std::pair<const char*, Op> ops[] = {
      {"edit",
       [&](MailAccount& a) {
         a.server = moved;
         a.last_seen_uid.reset();
         a.uid_validity.reset();
         a.pop3_seen_uidls.clear();
         return true;
       }},
      {"delete", [](MailAccount& a) { return a.pop3_seen_uidls.erase("u1") != 0; }},
      {"watermark",
       [&](MailAccount& a) {
         if (!same(a.server, before.server)) return false;
         a.last_seen_uid = 99;
         std::unordered_set<std::string> seen = {"u1", "u2"};  // the scan's listing, taken with the old state
         for (const std::string& id : before.pop3_seen_uidls)
           if (!a.pop3_seen_uidls.contains(id)) seen.erase(id);
         a.pop3_seen_uidls = std::move(seen);
         return true;
       }},
  };
  for (const auto& [first_name, first] : ops) {
    for (const auto& [second_name, second] : ops) {
      if (first_name == second_name) continue;
      for (const bool inside : {false, true}) {
        SCOPED_TRACE(fmt::format("{} then {}{}", first_name, second_name, inside ? " inside its change" : ""));
        std::filesystem::remove(path);
        ASSERT_TRUE(store_account(ctx, before, "pw"));
        AppState state(AppStateInit{.accounts = {before}});
        std::latch second_started(1);
        std::jthread second_thread;
        const auto run_second = [&] {
          second_thread = std::jthread([&] {
            second_started.count_down();
            EXPECT_TRUE(change_account(ctx, state, before.id, second));
          });
          second_started.wait();
        };
        const Op barrier = [&](MailAccount& a) {
          if (inside) run_second();
          return first(a);
        };
        EXPECT_TRUE(change_account(ctx, state, before.id, barrier));
        if (!inside) run_second();
        second_thread.join();

        const MailAccount now = state.accounts.read([](const auto& list) { return list.front(); });
        const std::vector<PrivateAccount> file = stored();
        ASSERT_EQ(file.size(), 1u);
        EXPECT_EQ(file[0].host, now.server.config.host);
        EXPECT_EQ(file[0].last_seen_uid, now.last_seen_uid);
        EXPECT_EQ(std::unordered_set<std::string>(file[0].pop3_seen_uidls.begin(), file[0].pop3_seen_uidls.end()),
                  now.pop3_seen_uidls);
        EXPECT_EQ(file[0].password, "pw");
        EXPECT_FALSE(now.pop3_seen_uidls.contains("u1"));
        if (now.server.config.host == moved.config.host) {
          EXPECT_FALSE(now.last_seen_uid);
          EXPECT_TRUE(now.pop3_seen_uidls.empty());
        }
      }
    }
  }
}

// A restore wrote another server for the account and memory has not taken it
// yet: a change on memory's old account leaves the file as the restore wrote it.
TEST_F(AccountStore, ChangeLeavesARestoredAccountAlone) {
  const MailAccount before = numbered_account(1, "A");
  MailAccount restored = before;
  restored.server = account_from_input(ProtocolDto::Pop3, "pop.restored.example", 995, "user", "ignored");
  ASSERT_TRUE(store_account(ctx, restored, "pw"));
  AppState state(AppStateInit{.accounts = {before}});
  auto changed = change_account(ctx, state, before.id, [](MailAccount& a) {
    a.last_seen_uid = 99;
    return true;
  });
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_FALSE(*changed);
  EXPECT_EQ(stored()[0].host, "pop.restored.example");
  EXPECT_EQ(stored()[0].last_seen_uid, 7u);
  EXPECT_EQ(state.accounts.copy()[0].last_seen_uid, 7u);
}

TEST(AccountFromInput, CopiesValuesUnchanged) {
  auto s = account_from_input(ProtocolDto::Imap, "", 0, " u ", "");
  EXPECT_EQ(s.protocol, ProtocolDto::Imap);
  EXPECT_EQ(s.config.host, "");
  EXPECT_EQ(s.config.port, 0);
  EXPECT_EQ(s.config.username, " u ");
}

}  // namespace
}  // namespace bjw
