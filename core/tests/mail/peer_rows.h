#pragma once
// What the mail library's tests of a real server share: the suite that starts
// the server once for its tests (skipped with the reason when it cannot
// start), and the row that shows the server serves what the scan tests do to
// a mailbox as another client.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "peer_required.h"
#include "server_peer.h"

namespace bjw::test {

template <class Peer>
class PeerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }
  static inline Peer peer_;
};

// Mail put in, mail removed by another client, another client's \Deleted flag
// and its taking back, the INBOX renumbered under a new UIDVALIDITY with its
// mails numbered from 1, a POP3 listing beside a flagged mail, the INBOX
// emptied. `pop3_lists_flagged`: the POP3 server lists a mail that carries \Deleted.
inline void check_peer_serves_the_mailbox(const ServerPeer& peer, const std::string& user, bool pop3_lists_flagged) {
  const MailServerConfig imap{"localhost", peer.imaps, user, peer.password};
  for (int i = 1; i <= 3; ++i) {
    auto [out, rc] = peer.save(user, fmt::format("From: s{0}@example.org\r\nSubject: m{0}\r\n\r\nbody {0}\r\n", i));
    ASSERT_EQ(rc, 0) << out;
  }
  auto listed = imap_fetch_new_headers(imap, std::nullopt, 50);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->messages.size(), 3u);
  EXPECT_EQ(listed->messages.back().subject, "m3");

  auto [removed, rc] = peer.remove(user, "m1");
  ASSERT_EQ(rc, 0) << removed;
  auto [flagged, rc2] = peer.flag_deleted(user, "m2");
  ASSERT_EQ(rc2, 0) << flagged;
  EXPECT_EQ(peer.deleted_uids(user), std::set<std::uint32_t>{2});
  EXPECT_EQ(peer.subjects(user), (std::vector<std::string>{"m2", "m3"}));
  auto uids = imap_existing_uids(imap);
  ASSERT_TRUE(uids) << uids.error().message;
  EXPECT_EQ(*uids, (std::set<std::string>{"2", "3"}));
  auto [back, rc3] = peer.unflag_deleted(user, "m2");
  ASSERT_EQ(rc3, 0) << back;
  EXPECT_TRUE(peer.deleted_uids(user).empty());

  std::uint32_t uid_validity = 4242;
  auto [renumbered, rc4] = peer.renumber(user, uid_validity);
  ASSERT_EQ(rc4, 0) << renumbered;
  auto again = imap_fetch_new_headers(imap, std::nullopt, 50);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->uid_validity, uid_validity);
  EXPECT_NE(again->uid_validity, listed->uid_validity);
  std::vector<std::pair<std::string, std::string>> numbered;
  for (const MailMessage& m : again->messages) numbered.emplace_back(m.id, m.subject);
  std::ranges::sort(numbered);
  EXPECT_EQ(numbered.size(), 2u);
  for (const auto& [id, subject] : numbered) EXPECT_TRUE(id == "1" || id == "2") << id << " " << subject;

  // Last: a POP3 session may expunge what carries \Deleted as it ends (Mailutils).
  auto [again_flagged, rc6] = peer.flag_deleted(user, "m2");
  ASSERT_EQ(rc6, 0) << again_flagged;
  auto uidls = pop3_existing_uidls({"localhost", peer.pop3s, user, peer.password});
  ASSERT_TRUE(uidls) << uidls.error().message;
  EXPECT_EQ(uidls->size(), pop3_lists_flagged ? 2u : 1u);
  auto [cleared, rc5] = peer.clear(user);
  ASSERT_EQ(rc5, 0) << cleared;
  EXPECT_TRUE(peer.subjects(user).empty());
}

}  // namespace bjw::test
