// Several IMAP commands sent without waiting for each answer: the answers in
// order, a refused or unsendable command failing alone, a stream that breaks
// off failing every command after it.
#include <gtest/gtest.h>

#include "imap_script.h"

namespace bjw {
namespace {

TEST(ImapPipeline, AnswersInOrderEachFailingAlone) {
  auto s = test::imap_script(
      "* OK hi\r\n* 1 FETCH (UID 1)\r\na1 OK one\r\na2 NO [CANNOT] two\r\n* 2 FETCH (UID 2)\r\n* 3 FETCH (UID 3)\r\n"
      "a3 OK three\r\n");
  const std::vector<std::string> commands = {"UID FETCH 1 (UID)", "UID FETCH 9 (UID)", "bad\r\ncommand",
                                             "UID FETCH 2:3 (UID)"};
  const auto replies = s.connection.pipeline(commands, 2);
  ASSERT_EQ(replies.size(), 4u);
  ASSERT_TRUE(replies[0]);
  EXPECT_EQ(replies[0]->text, "one");
  EXPECT_EQ(replies[0]->untagged.size(), 2u);  // the greeting and the FETCH
  ASSERT_FALSE(replies[1]);
  EXPECT_EQ(replies[1].error().kind, ImapError::Kind::no);
  ASSERT_FALSE(replies[2]);
  EXPECT_EQ(replies[2].error().kind, ImapError::Kind::validate);
  ASSERT_TRUE(replies[3]);
  EXPECT_EQ(replies[3]->untagged.size(), 2u);
  EXPECT_EQ(s.stream->written(), "a1 UID FETCH 1 (UID)\r\na2 UID FETCH 9 (UID)\r\na3 UID FETCH 2:3 (UID)\r\n");
}

TEST(ImapPipeline, AStreamThatBreaksOffFailsTheRest) {
  auto s = test::imap_script("* OK hi\r\na1 OK one\r\n* 2 FETCH (UID");
  const std::vector<std::string> commands(5, "NOOP");
  const auto replies = s.connection.pipeline(commands);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_TRUE(replies[0]);
  for (std::size_t i = 1; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(replies[i]);
    EXPECT_NE(replies[i].error().kind, ImapError::Kind::no);
  }
  EXPECT_TRUE(s.connection.pipeline({}).empty());
}

}  // namespace
}  // namespace bjw
