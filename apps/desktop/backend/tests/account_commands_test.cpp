// The account commands on a built state over a temporary configuration folder
// with a recording mail server; the Dovecot cases are in commands_dovecot/.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "commands/account_commands.h"
#include "command_bodies_support.h"
#include "read_only_dir.h"
#include "scan/scan_account.h"
#include "storage/account_store.h"
#include "storage/list_files.h"

namespace bjw {
namespace {

using test::BodyHarness;

// Keeps the server settings of every connection; every mailbox is empty. Polling
// tasks of accepted accounts may call it from two threads at once.
class RecordingMail final : public MailAccess {
 public:
  struct Call {
    std::string protocol, host, password;
    std::uint16_t port;
    std::string username;
  };
  std::vector<Call> calls;
  std::mutex mutex;

  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& c, std::optional<std::uint32_t>, std::size_t,
                                             std::stop_token) override {
    std::lock_guard lock(mutex);
    calls.push_back({"imap", c.host, c.password, c.port, c.username});
    return ImapNewMail{};
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig&, std::stop_token) override { return {}; }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig&, const std::unordered_set<std::string>&,
                                             std::size_t, std::stop_token) override {
    return Pop3NewMail{};
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& c, std::stop_token) override {
    std::lock_guard lock(mutex);
    calls.push_back({"pop3", c.host, c.password, c.port, c.username});
    return std::set<std::string>{"a", "b"};
  }
};

AccountInput input(std::string label, std::string password = "pw", std::string host = "mail.example.org") {
  return {std::move(label), ProtocolDto::Imap, std::move(host), 993, "user@example.org", std::move(password)};
}

constexpr const char* kPasswordAgain =
    "Nach einer Änderung von Protokoll, Host, Port oder Benutzername muss das Passwort neu eingegeben werden";

TEST(AccountCommands, TestSendsTheStoredPasswordOnlyToItsOwnServer) {
  BodyHarness h;
  auto added = add_account(h.app, input("A", "gespeichert"));
  ASSERT_TRUE(added) << added.error().message;
  for (auto& ended : stop_polling(*h.app)) ended.wait();  // only the tests below use the mail
  auto mail = std::make_shared<RecordingMail>();
  h.app->mail = mail;

  struct Row {
    const char* name;
    AccountInput form;
    std::optional<Uuid> id;
    std::optional<std::string> sent;  // none: refused without a connection
  };
  AccountInput other_host = input("A", ""), other_port = input("A", ""), other_user = input("A", ""),
               pop3 = input("A", "");
  other_host.host = "evil.example.net";
  other_port.port = 995;
  other_user.username = "other@example.org";
  pop3.protocol = ProtocolDto::Pop3;
  const Row rows[] = {
      {"same server", input("anders benannt", ""), added->id, "gespeichert"},
      {"other host", other_host, added->id, std::nullopt},
      {"other port", other_port, added->id, std::nullopt},
      {"other user", other_user, added->id, std::nullopt},
      {"other protocol", pop3, added->id, std::nullopt},
      {"no id", input("A", ""), std::nullopt, ""},
      {"unknown id", input("A", ""), Uuid::new_v4(), ""},
      {"form password", input("A", "neu"), added->id, "neu"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mail->calls.clear();
    auto r = test_account(*h.app, row.form, row.id);
    if (!row.sent) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, kPasswordAgain);
      EXPECT_TRUE(mail->calls.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message_count, row.form.protocol == ProtocolDto::Pop3 ? 2u : 0u);
    ASSERT_EQ(mail->calls.size(), 1u);
    EXPECT_EQ(mail->calls[0].host, row.form.host);
    EXPECT_EQ(mail->calls[0].port, row.form.port);
    EXPECT_EQ(mail->calls[0].password, row.sent);
  }
}

TEST(AccountCommands, FailedStoreChangesNothing) {
  BodyHarness h;
  auto a = add_account(h.app, input("A"));
  ASSERT_TRUE(a) << a.error().message;
  // Its polling task would save its watermark into the file: stopped first, so
  // that any task afterwards can only come from a restart.
  for (auto& ended : stop_polling(*h.app)) ended.wait();
  const auto memory = h.state->accounts.copy();
  const std::string file = test::read_file(h.tmp.path() / "accounts.dat");
  test::ReadOnlyDir ro(h.tmp.path());
  BJW_REQUIRE_READ_ONLY(ro);

  EXPECT_FALSE(add_account(h.app, input("B")));
  EXPECT_FALSE(update_account(h.app, a->id, input("A2", "neu", "other.example.org")));
  EXPECT_FALSE(remove_account(h.app, a->id));
  EXPECT_FALSE(set_account_enabled(h.app, a->id, false));

  const auto after = h.state->accounts.copy();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].label, "A");
  EXPECT_EQ(after[0].server.config.host, "mail.example.org");
  EXPECT_EQ(after[0].server.config.password, "pw");
  EXPECT_TRUE(after[0].enabled);
  EXPECT_EQ(after.size(), memory.size());
  EXPECT_EQ(test::read_file(h.tmp.path() / "accounts.dat"), file);
  EXPECT_TRUE(h.state->polling_tasks.read([](const auto& t) { return t.empty(); }));  // not restarted
}

TEST(AccountCommands, UnknownIds) {
  BodyHarness h;
  h.mail->block = true;  // polling scans would write their watermark into the file
  ASSERT_TRUE(add_account(h.app, input("A")));
  const std::string file = test::read_file(h.tmp.path() / "accounts.dat");
  const Uuid unknown = Uuid::new_v4();
  auto u = update_account(h.app, unknown, input("X"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "Konto nicht gefunden");
  EXPECT_EQ(test::read_file(h.tmp.path() / "accounts.dat"), file);
  auto p = get_account_password(*h.app, unknown);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "Konto nicht gefunden");
  for (auto* r : {+[](BodyHarness& x, const Uuid& id) { return remove_account(x.app, id); },
                  +[](BodyHarness& x, const Uuid& id) { return set_account_enabled(x.app, id, false); }}) {
    auto answered = r(h, unknown);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, "Konto nicht gefunden");
  }
  EXPECT_EQ(test::read_file(h.tmp.path() / "accounts.dat"), file);
  EXPECT_EQ(list_accounts(*h.app).size(), 1u);
}

// A removed account leaves nothing of its own: its findings are gone from the
// list, from the findings file a new start reads, and from the tray counts.
TEST(AccountCommands, RemoveTakesTheFindingsAlong) {
  BodyHarness h;
  h.mail->put(1, test::message("1", "a@example.org", "Eins"));
  h.mail->put(2, test::message("2", "b@example.org", "Zwei"));
  auto a = add_account(h.app, input("A"));
  auto b = add_account(h.app, input("B"));
  ASSERT_TRUE(a && b);
  const auto of = [](const std::vector<FindingRecord>& list, const Uuid& id) {
    return std::ranges::count_if(list, [&](const FindingRecord& r) { return r.account_id == id; });
  };
  ASSERT_TRUE(test::eventually([&] {
    const auto list = h.state->findings.copy();
    return of(list, a->id) == 2 && of(list, b->id) == 2;
  }));
  for (auto& ended : stop_polling(*h.app)) ended.wait();
  ASSERT_EQ(of(load_findings_list(h.storage), a->id), 2);
  h.mail->block = true;  // the restarted task of B sends nothing in between
  ASSERT_TRUE(note_scan_failure(*h.app, a->id, Error("IMAP-Login fehlgeschlagen")));

  ASSERT_TRUE(remove_account(h.app, a->id));
  const auto kept = h.state->findings.copy();
  EXPECT_EQ(of(kept, a->id), 0);
  EXPECT_EQ(of(kept, b->id), 2);
  const auto reread = load_findings_list(h.storage);
  EXPECT_EQ(of(reread, a->id), 0);
  EXPECT_EQ(of(reread, b->id), 2);
  ASSERT_FALSE(h.tray.calls().empty());
  EXPECT_EQ(h.tray.calls().back(), count_findings_by_band(reread));
  const auto& events = h.events.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (std::pair<std::string, std::string>{"findings-updated", "[]"}));
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"scan-failures", "[]"}));  // its failed check too
  EXPECT_TRUE(h.state->scan_failures.copy().empty());
  EXPECT_EQ(h.stored_accounts().size(), 1u);
  EXPECT_EQ(h.state->polling_tasks.read([&](const auto& t) { return t.size() == 1 && t.contains(b->id); }), true);
}

// An account removed while its own scan waits to merge its batch: whichever
// takes the findings lock first, none of the batch is left in the list or the
// file. The test holds the findings lock until the scan has fetched and the
// removal has dropped the account, so both wait on it.
TEST(AccountCommands, RemovalDuringItsScanBringsNoFindingsBack) {
  MailAccount account = test::account("A");
  BodyHarness h({account});
  for (std::uint32_t uid = 1; uid <= 3; ++uid)
    h.mail->put(uid, test::message(std::to_string(uid), "a@example.org", "Betreff"));
  std::promise<void> held, release;
  std::thread holder([&] {
    h.state->findings.write([&](auto&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  std::thread scan([&] { (void)scan_account(*h.app, account.id, h.token()); });
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == 1; }));
  std::thread removal([&] { EXPECT_TRUE(remove_account(h.app, account.id)); });
  ASSERT_TRUE(test::eventually([&] { return !copy_account(*h.state, account.id); }));
  release.set_value();
  holder.join();
  scan.join();
  removal.join();
  EXPECT_TRUE(h.state->findings.copy().empty());
  EXPECT_TRUE(load_findings_list(h.storage).empty());
}

// An added account goes into the file and then into memory under the
// account-edit lock, as every account change does: a restore's reload (which
// holds it) between the two would read the account from the file, and the add
// would then put it into memory a second time. The test holds the accounts
// list until the file holds the account; the edit lock must then be taken.
TEST(AccountCommands, AddHoldsTheEditLockFromTheFileToMemory) {
  BodyHarness h;
  std::promise<void> held, release;
  std::thread holder([&] {
    h.state->accounts.write([&](auto&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  std::thread add([&] { EXPECT_TRUE(add_account(h.app, input("A"))); });
  const bool written = test::eventually([&] { return std::filesystem::exists(h.tmp.path() / "accounts.dat"); });
  const bool edit_free = h.storage.account_edit_lock().try_lock();
  if (edit_free) h.storage.account_edit_lock().unlock();
  release.set_value();
  holder.join();
  add.join();
  EXPECT_TRUE(written);
  EXPECT_FALSE(edit_free) << "the add let go of the edit lock between the file and memory";
  EXPECT_EQ(h.state->accounts.copy().size(), 1u);
  EXPECT_EQ(h.stored_accounts().size(), 1u);
}

TEST(AccountCommands, AddEmptyAndTwiceTheSame) {
  BodyHarness h;
  EXPECT_EQ(to_json(list_accounts(*h.app)), "[]");
  // The fewest fields an account can have: a label, a server, a port and a user name.
  auto empty = add_account(h.app, AccountInput{.label = "L", .host = "h", .port = 1, .username = "u"});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->enabled);
  auto x = add_account(h.app, input("X")), y = add_account(h.app, input("X"));
  ASSERT_TRUE(x && y);
  EXPECT_NE(x->id, y->id);
  EXPECT_EQ(h.state->polling_tasks.read([](const auto& t) { return t.size(); }), 3u);
  EXPECT_EQ(h.stored_accounts().size(), 3u);
  EXPECT_EQ(to_json(list_accounts(*h.app)).find("pw"), std::string::npos);  // no password in the answer
}

// An edit that moves the account to another server without a new password is
// refused before anything is stored: the stored password never follows it.
TEST(AccountCommands, UpdateToAnotherServerNeedsThePasswordAgain) {
  struct Row {
    const char* name;
    void (*change)(AccountInput&);
  };
  const Row rows[] = {
      {"host", [](AccountInput& i) { i.host = "evil.example.net"; }},
      {"port", [](AccountInput& i) { i.port = 995; }},
      {"user", [](AccountInput& i) { i.username = "other@example.org"; }},
      {"protocol", [](AccountInput& i) { i.protocol = ProtocolDto::Pop3; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BodyHarness h;
    h.mail->block = true;  // polling scans would write their watermark into the file
    auto a = add_account(h.app, input("A", "gespeichert"));
    ASSERT_TRUE(a);
    const std::string file = test::read_file(h.tmp.path() / "accounts.dat");
    AccountInput form = input("B", "");
    row.change(form);
    auto refused = update_account(h.app, a->id, form);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kPasswordAgain);
    EXPECT_EQ(test::read_file(h.tmp.path() / "accounts.dat"), file);
    EXPECT_EQ(to_json(list_accounts(*h.app)), to_json(std::vector<AccountDto>{*a}));
    // With the password given again, the same change is stored.
    form.password = "neu";
    auto moved = update_account(h.app, a->id, form);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(h.stored_accounts().at(0).password, "neu");
    EXPECT_EQ(h.state->accounts.copy().at(0).server.config.host, form.host);
  }
  // The same server: the label changes, the stored password stays.
  BodyHarness h;
  h.mail->block = true;
  auto a = add_account(h.app, input("A", "gespeichert"));
  ASSERT_TRUE(a);
  auto renamed = update_account(h.app, a->id, input("anders", ""));
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->label, "anders");
  EXPECT_EQ(h.stored_accounts().at(0).password, "gespeichert");
}

// Every field limit, refused alike by adding, changing and testing an account,
// before any file or connection; values at the limits are taken.
TEST(AccountCommands, FieldLimits) {
  struct Row {
    const char* name;
    void (*change)(AccountInput&);
    const char* error;  // null: taken
  };
  const Row rows[] = {
      {"empty host", [](AccountInput& i) { i.host = ""; }, "Der Host darf nicht leer sein"},
      {"host of 254 bytes", [](AccountInput& i) { i.host = std::string(250, 'a') + ".org"; },
       "Der Host darf höchstens 253 Bytes lang sein"},
      {"host of 10 MiB", [](AccountInput& i) { i.host = std::string(10 << 20, 'a'); },
       "Der Host darf höchstens 253 Bytes lang sein"},
      {"line break in host", [](AccountInput& i) { i.host = "mail.example.org\nERROR gefälscht"; },
       "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
      {"space in host", [](AccountInput& i) { i.host = "mail example.org"; },
       "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
      {"no-break space in host", [](AccountInput& i) { i.host = "mail\u00a0example.org"; },
       "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
      {"NUL in host", [](AccountInput& i) { i.host = std::string("mail\0x", 6); },
       "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
      {"NUL in user", [](AccountInput& i) { i.username = std::string("user\0x", 6); },
       "Der Benutzername darf keine Steuerzeichen enthalten"},
      {"C1 control in user", [](AccountInput& i) { i.username = "user\u0085x"; },
       "Der Benutzername darf keine Steuerzeichen enthalten"},
      {"user of 321 bytes", [](AccountInput& i) { i.username = std::string(321, 'u'); },
       "Der Benutzername darf höchstens 320 Bytes lang sein"},
      {"label of 201 characters", [](AccountInput& i) { i.label = std::string(201, 'l'); },
       "Das Label darf höchstens 200 Zeichen lang sein"},
      {"label of 10 MiB", [](AccountInput& i) { i.label = std::string(10 << 20, 'l'); },
       "Das Label darf höchstens 200 Zeichen lang sein"},
      {"line break in label", [](AccountInput& i) { i.label = "L\r\nFORGED"; },
       "Das Label darf keine Steuerzeichen enthalten"},
      {"bidi override in label", [](AccountInput& i) { i.label = "Bank \u202elatot"; },
       "Das Label darf keine Steuerzeichen enthalten"},
      {"bidi isolate in label", [](AccountInput& i) { i.label = "\u2066A\u2069"; },
       "Das Label darf keine Steuerzeichen enthalten"},
      {"bidi override in host", [](AccountInput& i) { i.host = "gro.elpmaxe\u202e"; },
       "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
      {"right-to-left mark in user", [](AccountInput& i) { i.username = "user\u200f"; },
       "Der Benutzername darf keine Steuerzeichen enthalten"},
      {"port 0", [](AccountInput& i) { i.port = 0; }, "Der Port muss zwischen 1 und 65535 liegen"},
      {"empty label", [](AccountInput& i) { i.label = ""; }, "Das Label braucht mindestens ein sichtbares Zeichen"},
      {"label of U+3164", [](AccountInput& i) { i.label = "\u3164"; }, "Das Label braucht mindestens ein sichtbares Zeichen"},
      {"label of U+200B and tag characters", [](AccountInput& i) { i.label = "\u200b\U000E0062\U000E007F"; },
       "Das Label braucht mindestens ein sichtbares Zeichen"},
      {"label of combining marks", [](AccountInput& i) { i.label = "\u0301\u20dd"; },
       "Das Label braucht mindestens ein sichtbares Zeichen"},
      {"empty user", [](AccountInput& i) { i.username = ""; }, "Der Benutzername braucht mindestens ein sichtbares Zeichen"},
      {"user of blanks", [](AccountInput& i) { i.username = " \u3000 "; },
       "Der Benutzername braucht mindestens ein sichtbares Zeichen"},
      {"CR/LF in password", [](AccountInput& i) { i.password = "pw\r\nA2 LOGOUT"; },
       "Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten"},
      {"NUL in password", [](AccountInput& i) { i.password = std::string("pw\0x", 4); },
       "Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten"},
      {"label of one letter with a combining mark", [](AccountInput& i) { i.label = "e\u0301"; }, nullptr},
      {"password with blanks and tabs", [](AccountInput& i) { i.password = " p\tw "; }, nullptr},
      {"host of 253 bytes", [](AccountInput& i) { i.host = std::string(249, 'a') + ".org"; }, nullptr},
      {"IPv6 host", [](AccountInput& i) { i.host = "::1"; }, nullptr},
      {"user of 320 bytes with a space", [](AccountInput& i) { i.username = "a b" + std::string(317, 'u'); }, nullptr},
      {"label of 200 umlauts", [](AccountInput& i) {
         i.label.clear();
         for (int n = 0; n < 200; ++n) i.label += "ä";
       }, nullptr},
      {"port 1", [](AccountInput& i) { i.port = 1; }, nullptr},
      {"port 65535", [](AccountInput& i) { i.port = 65535; }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BodyHarness h;
    h.mail->block = true;  // polling scans would write their watermark into the file
    auto a = add_account(h.app, input("A"));
    ASSERT_TRUE(a);
    for (auto& ended : stop_polling(*h.app)) ended.wait();
    auto mail = std::make_shared<RecordingMail>();
    h.app->mail = mail;
    const std::string file = test::read_file(h.tmp.path() / "accounts.dat");
    AccountInput form = input("B", "neu");
    row.change(form);
    // The test first: a taken account restarts polling, which would share the recording mail.
    auto tested = test_account(*h.app, form, a->id);
    auto added = add_account(h.app, form);
    auto updated = update_account(h.app, a->id, form);
    if (row.error == nullptr) {
      EXPECT_TRUE(added) << added.error().message;
      EXPECT_TRUE(updated) << updated.error().message;
      EXPECT_TRUE(tested) << tested.error().message;
      continue;
    }
    for (const auto* r : {&added, &updated}) {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error().message, row.error);
    }
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().message, row.error);
    EXPECT_EQ(test::read_file(h.tmp.path() / "accounts.dat"), file);
    EXPECT_EQ(h.state->accounts.copy().size(), 1u);
    EXPECT_TRUE(mail->calls.empty());
  }
}

// Two edits of one account at once: one keeps the stored password on the same
// server, one moves the account with a typed password. Whichever runs second,
// the account never ends on a server with a password typed for the other.
TEST(AccountCommands, ConcurrentEditsNeverKeepAPasswordForAnotherServer) {
  BodyHarness h;
  h.mail->block = true;  // polling scans would write their watermark into the file
  auto a = add_account(h.app, input("A", "pw-first", "first.example.org"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(set_account_enabled(h.app, a->id, false));  // no polling restarts between the rounds
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(update_account(h.app, a->id, input("A", "pw-first", "first.example.org")));
    std::atomic<int> ready = 0;
    auto start_together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::jthread keep([&] {
      start_together();
      (void)update_account(h.app, a->id, input("renamed", "", "first.example.org"));
    });
    std::jthread move([&] {
      start_together();
      ASSERT_TRUE(update_account(h.app, a->id, input("A", "pw-second", "second.example.org")));
    });
    keep.join();
    move.join();
    const PrivateAccount stored = h.stored_accounts().at(0);
    const MailAccount memory = h.state->accounts.copy().at(0);
    const std::string want = stored.host == "first.example.org" ? "pw-first" : "pw-second";
    EXPECT_EQ(stored.password, want) << stored.host;
    EXPECT_EQ(memory.server.config.host, stored.host);
    EXPECT_EQ(memory.server.config.password, want);
  }
}

TEST(AccountCommands, UpdateKeepsEnabledAndClearsTheWatermark) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    BodyHarness h;
    h.mail->block = true;  // polling scans would write their watermark into the file
    auto a = add_account(h.app, input("A"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(set_account_enabled(h.app, a->id, enabled));
    ASSERT_TRUE(save_account_scan_state(h.storage, a->id, 42, {"x"}, 7));
    h.state->accounts.write([](auto& list) {
      list[0].last_seen_uid = 42;
      list[0].uid_validity = 7;
    });
    auto u = update_account(h.app, a->id, input("A2", "neu"));
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->label, "A2");
    EXPECT_EQ(u->enabled, enabled);
    const MailAccount m = h.state->accounts.copy().at(0);
    EXPECT_EQ(m.enabled, enabled);
    EXPECT_EQ(m.last_seen_uid, std::nullopt);
    EXPECT_EQ(m.uid_validity, std::nullopt);
    const PrivateAccount s = h.stored_accounts().at(0);
    EXPECT_EQ(s.enabled, enabled);
    EXPECT_EQ(s.last_seen_uid, std::nullopt);
    EXPECT_TRUE(s.pop3_seen_uidls.empty());
    EXPECT_EQ(s.password, "neu");
    EXPECT_EQ(get_account_password(*h.app, a->id), "neu");
    EXPECT_EQ(h.state->polling_tasks.read([](const auto& t) { return t.size(); }), enabled ? 1u : 0u);
  }
}

}  // namespace
}  // namespace bjw
