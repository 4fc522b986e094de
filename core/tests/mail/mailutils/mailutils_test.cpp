// The second real mail server: GNU Mailutils imap4d and pop3d on 127.0.0.1,
// started for each test process by scripts/mailutils-peer. Skipped when they
// cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail/ambiguous_mail_rows.h"
#include "mail/deep_mail_rows.h"
#include "mail/peer_rows.h"
#include "mailutils_peer.h"

namespace bjw {
namespace {

class Mailutils : public test::PeerSuite<test::MailutilsPeer> {};

// What the scan tests do to the mailbox reaches the server. This pop3d does
// not list a message that carries \Deleted.
TEST_F(Mailutils, PeerServesTheMailboxItIsGiven) {
  test::check_peer_serves_the_mailbox(peer_, "tester@example.org", false);
}

TEST_F(Mailutils, DeepMailIsPastTheLimitsOnBothProtocolsAndDeletable) {
  test::check_deep_mail_rows(peer_, "deep@example.org");
}

TEST_F(Mailutils, AnAmbiguousMailPastTheCapIsViewedAsItWasRated) {
  test::check_ambiguous_mail_past_the_cap(peer_, "deep@example.org");
}

}  // namespace
}  // namespace bjw
