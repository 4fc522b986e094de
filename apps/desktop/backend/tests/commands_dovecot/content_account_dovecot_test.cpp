// The message content and account commands against a real Dovecot on
// 127.0.0.1, started for the test process by scripts/dovecot-peer; skipped
// when Dovecot cannot start.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "../command_bodies_support.h"
#include "commands/account_commands.h"
#include "commands/message_content_commands.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "peer_required.h"
#include "scan/scan_account.h"

namespace bjw {
namespace {

const std::string kContentImapUser = "imap@example.org";
const std::string kContentPop3User = "pop3@example.org";

// One Dovecot for both suites of the process; each test starts with empty mailboxes.
class DovecotCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (peer_.dir.empty() && peer_.skip_reason.empty()) peer_.start();
  }
  static void TearDownTestSuite() {
    peer_.stop();
    peer_ = {};
  }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
    for (const std::string& user : {kContentImapUser, kContentPop3User}) {
      auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
      ASSERT_EQ(rc, 0) << out;
    }
  }

  static MailServerConfig server(ProtocolDto protocol, const std::string& password = peer_.password) {
    const bool imap = protocol == ProtocolDto::Imap;
    return {"localhost", imap ? peer_.imaps : peer_.pop3s, imap ? kContentImapUser : kContentPop3User, password};
  }
  static MailAccount account(ProtocolDto protocol) {
    MailAccount a = test::account(protocol == ProtocolDto::Imap ? "imap" : "pop3", true, protocol);
    a.server.config = server(protocol);
    return a;
  }
  static AccountInput input(std::string label, ProtocolDto protocol, std::string password) {
    const MailServerConfig c = server(protocol);
    return {std::move(label), protocol, c.host, c.port, c.username, std::move(password)};
  }
  static void save(const std::string& user, const std::string& message) {
    auto [out, rc] = peer_.save(user, message);
    ASSERT_EQ(rc, 0) << out;
  }
  // Many messages at once, put straight into the Maildir's "new" folder
  // (one doveadm call per message would take minutes).
  static void save_many(const std::string& user, int n) {
    ASSERT_NO_FATAL_FAILURE(save(user, "Subject: erste\r\n\r\nx\r\n"));
    const std::filesystem::path dir =
        std::filesystem::path(peer_.dir) / "home" / user.substr(0, user.find('@')) / "Maildir" / "new";
    struct stat owner {};
    ASSERT_EQ(::stat(dir.c_str(), &owner), 0) << dir;
    for (int i = 2; i <= n; ++i) {
      const auto file = dir / fmt::format("1700000000.M{}P1.bjw", i);
      test::write_file(file, fmt::format("Subject: Nachricht {0}\r\nMessage-ID: <n{0}@example.org>\r\n\r\nText\r\n", i));
      ASSERT_EQ(::chown(file.c_str(), owner.st_uid, owner.st_gid), 0);
    }
  }
  // The newest message's id: its IMAP UID or its POP3 UIDL.
  static std::string newest_id(ProtocolDto protocol) {
    auto ids = protocol == ProtocolDto::Imap ? imap_existing_uids(server(protocol))
                                             : pop3_existing_uidls(server(protocol));
    EXPECT_TRUE(ids && !ids->empty()) << (ids ? "empty" : ids.error().message);
    if (!ids || ids->empty()) return "";
    if (protocol == ProtocolDto::Pop3) return *ids->rbegin();  // "%08Xu%08Xv": ordered by UID
    return *std::max_element(ids->begin(), ids->end(),
                             [](const auto& a, const auto& b) { return std::stoul(a) < std::stoul(b); });
  }
  static std::string flags(const std::string& uid) {
    return peer_.doveadm(fmt::format("fetch -u {} flags mailbox INBOX uid {}", kContentImapUser, uid)).first;
  }

  static inline test::DovecotPeer peer_;
};

class MessageContentCommands : public DovecotCommands {};
class AccountCommands : public DovecotCommands {};

const std::string kTextOnly =
    "From: a@example.org\r\nSubject: Nur Text\r\nMessage-ID: <t1@example.org>\r\n\r\nHallo Welt\r\n";
const std::string kHtmlAndText =
    "From: a@example.org\r\nSubject: Beides\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText-Teil\r\n"
    "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML-Teil</p>\r\n--b--\r\n";
std::string with_attachment(const std::string& content) {
  return "From: a@example.org\r\nSubject: Anhang\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
         "--m\r\nContent-Type: text/plain\r\n\r\nSiehe Anhang\r\n"
         "--m\r\nContent-Disposition: attachment\r\n\r\n" +
         content + "\r\n--m--\r\n";
}

TEST_F(MessageContentCommands, ContentOfThreeKindsStaysUnreadAndOnTheServer) {
  for (const ProtocolDto protocol : {ProtocolDto::Imap, ProtocolDto::Pop3}) {
    SCOPED_TRACE(protocol == ProtocolDto::Imap ? "imap" : "pop3");
    const MailAccount acc = account(protocol);
    test::BodyHarness h({acc});
    const std::string user = acc.server.config.username;
    struct Row {
      std::string raw;
      std::string json;
    };
    const Row rows[] = {
        {kTextOnly, R"({"body_text":"Hallo Welt\r\n","body_html":null,"attachments":[],"text_links":[]})"},
        {kHtmlAndText, R"({"body_text":"Text-Teil","body_html":"<p>HTML-Teil</p>","attachments":[],"text_links":[]})"},
        {with_attachment("ohne Namen"),
         R"({"body_text":"Siehe Anhang","body_html":null,"attachments":[{"index":0,"file_name":"unbenannt",)"
         R"("content_type":"application/octet-stream","size_bytes":10,"save_name":"unbenannt","inside":null}],"text_links":[]})"},
    };
    for (const Row& row : rows) {
      ASSERT_NO_FATAL_FAILURE(save(user, row.raw));
      const std::string id = newest_id(protocol);
      auto content = get_message_content(*h.app, acc.id, id);
      ASSERT_TRUE(content) << content.error().message;
      EXPECT_EQ(to_json(*content), row.json);
      if (protocol == ProtocolDto::Imap) {
        const std::string f = flags(id);
        EXPECT_NE(f.find("flags:"), std::string::npos) << f;
        EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
      }
    }
    auto left = protocol == ProtocolDto::Imap ? imap_existing_uids(server(protocol))
                                              : pop3_existing_uidls(server(protocol));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 3u);
    EXPECT_TRUE(h.state->findings.copy().empty());
  }
}

TEST_F(MessageContentCommands, SaveAttachment) {
  const MailAccount acc = account(ProtocolDto::Imap);
  test::BodyHarness h({acc});
  ASSERT_NO_FATAL_FAILURE(save(kContentImapUser, with_attachment("neuer Inhalt")));
  const std::string id = newest_id(ProtocolDto::Imap);
  const auto target = h.tmp.path() / "out" / "anhang.txt";
  std::filesystem::create_directories(target.parent_path());

  auto missing = save_message_attachment(*h.app, acc.id, id, 1, target);  // index = count
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Anhang wurde in der Mail nicht gefunden");
  EXPECT_FALSE(std::filesystem::exists(target));

  test::write_file(target, std::string(10000, 'a'));  // longer than the new content
  ASSERT_TRUE(save_message_attachment(*h.app, acc.id, id, 0, target));
  EXPECT_EQ(test::read_file(target), "neuer Inhalt");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

  auto no_folder = save_message_attachment(*h.app, acc.id, id, 0, h.tmp.path() / "fehlt" / "a.txt");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "Anhang konnte nicht gespeichert werden: No such file or directory");

  auto gone = save_message_attachment(*h.app, Uuid::new_v4(), id, 0, target);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Konto nicht gefunden");
}

// 256 KiB in lines of 64 bytes.
std::string big_content() {
  std::string out;
  for (int i = 0; i < 4096; ++i) out += std::string(62, 'n') + "\r\n";
  return out;
}

TEST_F(MessageContentCommands, WriteCutShortLeavesTheOldFile) {
  const MailAccount acc = account(ProtocolDto::Pop3);
  test::BodyHarness h({acc});
  ASSERT_NO_FATAL_FAILURE(save(kContentPop3User, with_attachment(big_content())));
  const std::string id = newest_id(ProtocolDto::Pop3);
  const auto target = h.tmp.path() / "out" / "gross.bin";
  std::filesystem::create_directories(target.parent_path());
  const std::string old(1000, 'o');
  test::write_file(target, old);

  // A child whose files may not grow past 64 KiB; its write fails with EFBIG.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = save_message_attachment(*h.app, acc.id, id, 0, target);
    const bool expected = !r && r.error().message.starts_with("Anhang konnte nicht gespeichert werden: ");
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with the save text";
  EXPECT_EQ(test::read_file(target), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);  // no temporary file
}

TEST_F(MessageContentCommands, BadImapIdsOpenNoConnection) {
  // A listener that would see any connection attempt.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  MailAccount acc = account(ProtocolDto::Imap);
  acc.server.config.host = "127.0.0.1";
  acc.server.config.port = ntohs(addr.sin_port);
  test::BodyHarness h({acc});

  for (const std::string id : {"12a", "", "4294967296", " 1"}) {
    SCOPED_TRACE("[" + id + "]");
    auto content = get_message_content(*h.app, acc.id, id);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message, "Ungültige IMAP-UID: " + id);
    auto saved = save_message_attachment(*h.app, acc.id, id, 0, h.tmp.path() / "a.bin");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Ungültige IMAP-UID: " + id);
  }
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nothing came in
  ::close(listener);
}

TEST_F(AccountCommands, AddThreeRemoveOneWithAPollingTaskEach) {
  test::BodyHarness h(real_mail_access());
  auto polled = [&] { return h.state->polling_tasks.read([](const auto& t) { return t.size(); }); };
  std::vector<Uuid> ids;
  for (const char* label : {"A", "B", "C"}) {
    auto a = add_account(h.app, input(label, ProtocolDto::Imap, peer_.password));
    ASSERT_TRUE(a) << a.error().message;
    ids.push_back(a->id);
    EXPECT_EQ(polled(), ids.size());
  }
  ASSERT_TRUE(remove_account(h.app, ids[1]));
  EXPECT_EQ(polled(), 2u);
  std::vector<std::string> labels;
  for (const AccountDto& a : list_accounts(*h.app)) labels.push_back(a.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "C"}));
  ASSERT_TRUE(set_account_enabled(h.app, ids[0], false));
  EXPECT_EQ(polled(), 1u);
  ASSERT_TRUE(set_account_enabled(h.app, ids[0], true));
  EXPECT_EQ(polled(), 2u);
  ASSERT_TRUE(update_account(h.app, ids[2], input("C2", ProtocolDto::Imap, "")));
  EXPECT_EQ(polled(), 2u);
}

TEST_F(AccountCommands, UpdateWithEmptyPasswordKeepsTheStoredOne) {
  test::BodyHarness h(real_mail_access());
  ASSERT_NO_FATAL_FAILURE(save(kContentImapUser, kTextOnly));
  auto a = add_account(h.app, input("A", ProtocolDto::Imap, peer_.password));
  ASSERT_TRUE(a) << a.error().message;
  auto u = update_account(h.app, a->id, input("A neu", ProtocolDto::Imap, ""));
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->label, "A neu");
  EXPECT_EQ(get_account_password(*h.app, a->id), peer_.password);
  const auto file = h.stored_accounts();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].password, peer_.password);
  EXPECT_EQ(file[0].label, "A neu");
  for (auto& ended : stop_polling(*h.app)) ended.wait();
  // The next poll logs in with it (its polling task may have scanned the message already).
  auto scanned = scan_account(*h.app, a->id, h.token());
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(h.state->findings.copy().size(), 1u);
}

TEST_F(AccountCommands, TestAccountCounts) {
  test::BodyHarness h(real_mail_access());
  auto imap_empty = test_account(*h.app, input("t", ProtocolDto::Imap, peer_.password), std::nullopt);
  ASSERT_TRUE(imap_empty) << imap_empty.error().message;
  EXPECT_EQ(to_json(*imap_empty), R"({"reachable":true,"message_count":0})");

  ASSERT_NO_FATAL_FAILURE(save_many(kContentImapUser, 1000));
  ASSERT_NO_FATAL_FAILURE(save_many(kContentPop3User, 1000));
  auto imap_full = test_account(*h.app, input("t", ProtocolDto::Imap, peer_.password), std::nullopt);
  ASSERT_TRUE(imap_full) << imap_full.error().message;
  EXPECT_EQ(imap_full->message_count, 1u);
  auto pop3 = test_account(*h.app, input("t", ProtocolDto::Pop3, peer_.password), std::nullopt);
  ASSERT_TRUE(pop3) << pop3.error().message;
  EXPECT_EQ(pop3->message_count, 1000u);
  const std::string newest = newest_id(ProtocolDto::Imap);
  EXPECT_EQ(flags(newest).find("\\Seen"), std::string::npos);

  auto wrong = test_account(*h.app, input("t", ProtocolDto::Imap, "falsch"), std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message.find("falsch"), std::string::npos) << wrong.error().message;
}

}  // namespace
}  // namespace bjw
