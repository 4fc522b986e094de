#pragma once
// The deep-mail rows that every real server runs: mail nested 45 and 200
// levels deep beside plain mail, listed over IMAP and POP3 and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mail/deep_mail.h"
#include "mail/imap_delete.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "mail/pop3_mailbox.h"
#include "server_peer.h"

namespace bjw::test {

// Both protocols list every mail; the deep ones alone are past the parser's
// limits (the same on both), the others are read as usual. The deep ones
// are deleted, one over each protocol, and the plain ones stay.
inline void check_deep_mail_rows(const ServerPeer& peer, const std::string& user) {
  const auto plain = [](int i) {
    return fmt::format("From: s{0}@example.org\r\nSubject: plain {0}\r\n\r\nbody {0}\r\n", i);
  };
  for (const std::string& mail : {plain(1), nested_mail(45, "deep 45"), plain(2), nested_mail(200, "deep 200")}) {
    auto [out, rc] = peer.save(user, mail);
    ASSERT_EQ(rc, 0) << out;
  }
  const MailServerConfig imap{"localhost", peer.imaps, user, peer.password};
  const MailServerConfig pop3{"localhost", peer.pop3s, user, peer.password};
  const auto deep = [](const MailMessage& m) { return m.subject.starts_with("deep"); };

  auto listed = imap_fetch_new_headers(imap, std::nullopt, 50);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->messages.size(), 4u);
  auto connection = pop3_connect(pop3);
  ASSERT_TRUE(connection) << connection.error().message;
  auto popped = pop3_new_headers(*connection, {}, 50, [&] { return pop3_connect(pop3); });
  ASSERT_TRUE(popped) << popped.error().message;
  ASSERT_EQ(popped->messages.size(), 4u);
  for (const auto* messages : {&listed->messages, &popped->messages}) {
    for (const MailMessage& m : *messages) {
      SCOPED_TRACE(m.subject);
      EXPECT_TRUE(m.subject.starts_with("deep") || m.subject.starts_with("plain"));
      EXPECT_EQ(m.past_parser_limits, deep(m));
      EXPECT_FALSE(m.unreadable);
    }
  }

  const auto imap_deep = std::ranges::find_if(listed->messages, [](const MailMessage& m) { return m.subject == "deep 45"; });
  ImapDeleteMarks marks;
  auto removed = imap_delete_message(imap, imap_deep->id, marks);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, MailDeleteOutcome::deleted);
  const auto pop_deep = std::ranges::find_if(popped->messages, [](const MailMessage& m) { return m.subject == "deep 200"; });
  auto dropped = pop3_delete_message(pop3, pop_deep->id);
  ASSERT_TRUE(dropped) << dropped.error().message;
  EXPECT_EQ(*dropped, MailDeleteOutcome::deleted);
  auto left = peer.subjects(user);
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"plain 1", "plain 2"}));
}

}  // namespace bjw::test
