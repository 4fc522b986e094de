// The third real mail server: Cyrus IMAP's imapd and pop3d on 127.0.0.1,
// started for each test process by scripts/cyrus-peer. Skipped when they
// cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cyrus_peer.h"
#include "mail/deep_mail.h"
#include "mail/deep_mail_rows.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "peer_required.h"

namespace bjw {
namespace {

class Cyrus : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }
  static void save(const std::string& user, int i) {
    auto [out, rc] = peer_.save(user, fmt::format("From: s{0}@example.org\r\nSubject: m{0}\r\n\r\nbody {0}\r\n", i));
    ASSERT_EQ(rc, 0) << out;
  }
  static MailServerConfig config(const std::string& user, std::uint16_t port) {
    return {"localhost", port, user, peer_.password};
  }
  static inline test::CyrusPeer peer_;
};

// What the scan tests do to the mailbox reaches the server: mail put in, mail
// removed by another client, another client's \Deleted flag, the INBOX
// recreated under a new UIDVALIDITY with its mails numbered from 1.
TEST_F(Cyrus, PeerServesTheMailboxItIsGiven) {
  const std::string user = "tester@example.org";
  for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));
  auto listed = imap_fetch_new_headers(config(user, peer_.imaps), std::nullopt, 50);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->messages.size(), 3u);
  EXPECT_EQ(listed->messages.back().subject, "m3");

  auto [removed, rc3] = peer_.remove(user, "m1");
  ASSERT_EQ(rc3, 0) << removed;
  auto [flagged, rc] = peer_.flag_deleted(user, "m2");
  ASSERT_EQ(rc, 0) << flagged;
  EXPECT_EQ(peer_.deleted_uids(user), std::set<std::uint32_t>{2});
  EXPECT_EQ(peer_.subjects(user), (std::vector<std::string>{"m2", "m3"}));
  auto uids = imap_existing_uids(config(user, peer_.imaps));
  ASSERT_TRUE(uids) << uids.error().message;
  EXPECT_EQ(*uids, (std::set<std::string>{"2", "3"}));
  auto [back, rc4] = peer_.unflag_deleted(user, "m2");
  ASSERT_EQ(rc4, 0) << back;
  EXPECT_TRUE(peer_.deleted_uids(user).empty());
  auto uidls = pop3_existing_uidls(config(user, peer_.pop3s));
  ASSERT_TRUE(uidls) << uidls.error().message;
  EXPECT_EQ(uidls->size(), 2u);

  std::uint32_t uid_validity = 4242;
  auto [renumbered, rc5] = peer_.renumber(user, uid_validity);
  ASSERT_EQ(rc5, 0) << renumbered;
  auto again = imap_fetch_new_headers(config(user, peer_.imaps), std::nullopt, 50);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->uid_validity, uid_validity);
  EXPECT_NE(again->uid_validity, listed->uid_validity);
  ASSERT_EQ(again->messages.size(), 2u);
  EXPECT_EQ(again->messages[0].id, "1");
  EXPECT_EQ(again->messages[0].subject, "m2");
  EXPECT_EQ(again->messages[1].subject, "m3");
  auto [cleared, rc6] = peer_.clear(user);
  ASSERT_EQ(rc6, 0) << cleared;
  EXPECT_TRUE(peer_.subjects(user).empty());
}

// The server itself cuts the section name it echoes for a part 45 levels
// down (the answer that stopped whole listings before), and the listing
// takes the deep mails as past the limits beside the plain ones.
TEST_F(Cyrus, DeepMailIsPastTheLimitsOnBothProtocolsAndDeletable) {
  const std::string user = "deep@example.org";
  ASSERT_NO_FATAL_FAILURE(test::check_deep_mail_rows(peer_, user));
  auto [saved, rc] = peer_.save(user, test::nested_mail(45, "deep 45"));
  ASSERT_EQ(rc, 0) << saved;
  std::string section = "1";
  for (int level = 2; level <= 45; ++level) section += ".1";
  auto [echo, rc2] = peer_.imap(user, fmt::format("f FETCH 1:* (BODY.PEEK[{}.MIME])\r\n", section));
  ASSERT_EQ(rc2, 0) << echo;
  EXPECT_NE(echo.find("BODY[" + section.substr(0, 80)), std::string::npos) << echo;
  EXPECT_EQ(echo.find("BODY[" + section + ".MIME]"), std::string::npos) << echo;
}

}  // namespace
}  // namespace bjw
