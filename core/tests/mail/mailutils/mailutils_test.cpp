// The second real mail server: GNU Mailutils imap4d and pop3d on 127.0.0.1,
// started for each test process by scripts/mailutils-peer. Skipped when they
// cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail/ambiguous_mail_rows.h"
#include "mail/deep_mail_rows.h"
#include "mail/imap_client.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "mailutils_peer.h"
#include "peer_required.h"

namespace bjw {
namespace {

class Mailutils : public testing::Test {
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
  static inline test::MailutilsPeer peer_;
};

// What the scan tests do to the mailbox reaches both servers: mail put in,
// mail removed by another client, another client's \Deleted flag.
TEST_F(Mailutils, PeerServesTheMailboxItIsGiven) {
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
  auto [flags, rc2] = peer_.imap(user, "f UID FETCH 1:* FLAGS\r\n");
  ASSERT_EQ(rc2, 0) << flags;
  EXPECT_NE(flags.find("UID 2 FLAGS (\\Deleted"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("UID 3 FLAGS (\\Deleted"), std::string::npos) << flags;

  EXPECT_EQ(peer_.subjects(user), (std::vector<std::string>{"m2", "m3"}));
  auto uids = imap_existing_uids(config(user, peer_.imaps));
  ASSERT_TRUE(uids) << uids.error().message;
  EXPECT_EQ(*uids, (std::set<std::string>{"2", "3"}));
  // This pop3d does not list a message that carries \Deleted.
  auto uidls = pop3_existing_uidls(config(user, peer_.pop3s));
  ASSERT_TRUE(uidls) << uidls.error().message;
  EXPECT_EQ(uidls->size(), 1u);
}

TEST_F(Mailutils, DeepMailIsPastTheLimitsOnBothProtocolsAndDeletable) {
  test::check_deep_mail_rows(peer_, "deep@example.org");
}

TEST_F(Mailutils, AnAmbiguousMailPastTheCapIsViewedAsItWasRated) {
  test::check_ambiguous_mail_past_the_cap(peer_, "deep@example.org");
}

}  // namespace
}  // namespace bjw
