#pragma once
// The row every real IMAP server runs for a mail whose parts readers see
// otherwise and that is past the message cap: the scan and the view read it
// alike, as the server reads its parts.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "mail/full_fetch.h"
#include "mail/imap_mailbox.h"
#include "server_peer.h"

namespace bjw::test {

// Two Content-Type fields at the top, the multipart one first, as servers
// take it: the server lists the exe, GMime reads a text. Past a cap that
// holds its header block but not the mail, the scan rates the server's
// reading and marks the mail as not read whole; the view's record is the
// scan's, the view under that cap refuses the mail rather than offer a part
// unrated, and under the usual cap offers the part the scan rated.
inline void check_ambiguous_mail_past_the_cap(const ServerPeer& peer, const std::string& user) {
  const std::string header = "From: a@example.org\r\nSubject: zu gross\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Type: text/plain\r\n";
  const std::string mail = header + "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsiehe Anhang\r\n--b1\r\n"
                                    "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                                    "filename=\"rechnung.exe\"\r\n\r\nMZ" + std::string(600, 'x') + "\r\n--b1--\r\n";
  // The mailbox is the deep rows' too: empty before and after.
  auto [out, rc] = peer.clear(user);
  ASSERT_EQ(rc, 0) << out;
  std::tie(out, rc) = peer.save(user, mail);
  ASSERT_EQ(rc, 0) << out;
  const MailServerConfig imap{"localhost", peer.imaps, user, peer.password};
  MailLimits limits;
  limits.max_message_bytes = header.size() + 200;
  ASSERT_LT(limits.max_message_bytes, mail.size());

  auto listed = imap_fetch_new_headers(imap, std::nullopt, 50, {}, limits);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->messages.size(), 1u);
  const MailMessage& scanned = listed->messages[0];
  EXPECT_TRUE(scanned.ambiguous_parts);
  EXPECT_TRUE(scanned.not_read_whole);
  std::vector<std::string> names;
  for (const MailAttachment& a : scanned.attachments) names.push_back(a.file_name);
  EXPECT_EQ(names, std::vector<std::string>{"rechnung.exe"});

  auto viewed = imap_listed_message(imap, scanned.id, {}, limits);
  ASSERT_TRUE(viewed) << viewed.error().message;
  EXPECT_EQ(*viewed, scanned);
  EXPECT_FALSE(fetch_offered_message({ProtocolDto::Imap, imap}, scanned.id, {}, limits));
  auto offered = fetch_offered_message({ProtocolDto::Imap, imap}, scanned.id);
  ASSERT_TRUE(offered) << offered.error().message;
  ASSERT_EQ(offered->offered.size(), 1u);
  EXPECT_EQ(offered->message.attachments[offered->offered[0]].file_name, "rechnung.exe");
  std::tie(out, rc) = peer.clear(user);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace bjw::test
