// The third real mail server: Cyrus IMAP's imapd and pop3d on 127.0.0.1,
// started for each test process by scripts/cyrus-peer. Skipped when they
// cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cyrus_peer.h"
#include "mail/deep_mail.h"
#include "mail/deep_mail_rows.h"
#include "mail/peer_rows.h"

namespace bjw {
namespace {

class Cyrus : public test::PeerSuite<test::CyrusPeer> {};

// What the scan tests do to the mailbox reaches the server; its INBOX is
// recreated for a new UIDVALIDITY. This pop3d lists a message that carries \Deleted.
TEST_F(Cyrus, PeerServesTheMailboxItIsGiven) {
  test::check_peer_serves_the_mailbox(peer_, "tester@example.org", true);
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
