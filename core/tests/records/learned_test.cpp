#include "records/learned.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

std::string outcome_clean(std::string_view text) {
  auto r = from_json<LearnedCleanEntry>(text);
  return r ? std::string("ok") : r.error().message;
}

TEST(LearnedJson, CleanEntryDefaultsInBothForms) {
  const LearnedCleanEntry want{"example.org", "ok", ConfirmationSource::User, 7, "", {}, 1};
  for (std::string_view text : {
           R"({"from_domain":"example.org","reason":"ok","confirmed_by":"User","marked_at_unix":7})",
           R"(["example.org","ok","User",7])",
           R"(["example.org","ok",{"User":null},7,""])",
           R"({"marked_at_unix":7,"note":{"deep":[1,{"x":null}]},"confirmed_by":"User","reason":"ok","from_domain":"example.org"})",
       }) {
    SCOPED_TRACE(text);
    auto r = from_json<LearnedCleanEntry>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, want);
  }
  EXPECT_EQ(to_json(want),
            R"({"from_domain":"example.org","reason":"ok","confirmed_by":"User","marked_at_unix":7,)"
            R"("subject":"","overturned":[],"confirm_count":1,"verdicts":[],"reason_text":null})");
}

TEST(LearnedJson, CleanEntryValueRules) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"(["d","r","Ai"])", "invalid length 3, expected struct LearnedCleanEntry with 9 elements at line 1 column 14"},
      {R"(["d","r","user",1])", "unknown variant `user`, expected `Ai` or `User` at line 1 column 15"},
      {R"(["d","r","Ai",1,"s",["Phishing"],4294967295])", "ok"},
      {R"(["d","r","Ai",1,"s",["Phishing"],4294967296])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"(["d","r","Ai",-1])", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"(["d","r","Ai",1,null])", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"from_domain":"d","reason":"r","confirmed_by":"Ai","marked_at_unix":1,"subject":null})",
       "invalid type: null, expected a string at line 1 column 85"},
      {R"(["d","r","Ai",1,"s",[1]])", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"(["d","r","Ai",1,"s",[],1,2])", "invalid type: integer `2`, expected a sequence at line 1 column 26"},
      {R"(["d","r","Ai",1,"s",[],1,[],{"id":"learned_clean.user_marked","values":[]}])", "ok"},
      {R"(["d","r","Ai",1,"s",[],1,[],2])", "invalid type: integer `2`, expected words or a text at line 1 column 29"},
      {R"(["d","r","Ai",1,"s",[],1,[],null,2])", "trailing characters at line 1 column 34"},
      {R"({"from_domain":"d","reason":"r","marked_at_unix":1})", "missing field `confirmed_by` at line 1 column 51"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(outcome_clean(row.text), row.want);
  }
}

TEST(LearnedJson, SpamEntryNeedsAllFive) {
  const LearnedSpamEntry want{"a@b.de", "b.de", "rechnung #", {}, 18446744073709551615u};
  // As an older version wrote it: no verdict origins.
  const std::string text =
      R"({"from_address":"a@b.de","from_domain":"b.de","subject_fingerprint":"rechnung #","brand_names":[],)"
      R"("marked_at_unix":18446744073709551615})";
  EXPECT_EQ(to_json(want), text.substr(0, text.size() - 1) + R"(,"verdicts":[],"sender_unproven":false})");
  EXPECT_EQ(from_json<LearnedSpamEntry>(text).value(), want);
  EXPECT_EQ(from_json<LearnedSpamEntry>(R"(["a@b.de","b.de","rechnung #",[],18446744073709551615])").value(), want);
  auto missing = from_json<LearnedSpamEntry>(
      R"({"from_address":"a@b.de","from_domain":"b.de","subject_fingerprint":"","marked_at_unix":1})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `brand_names` at line 1 column 90");
  auto short_array = from_json<LearnedSpamEntry>(R"(["a","b","s",[]])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 4, expected struct LearnedSpamEntry with 7 elements at line 1 column 16");
}

TEST(LearnedJson, VerdictOriginsRoundTrip) {
  const Uuid account = Uuid::parse("6f1c2a3e-0d4b-4c5a-9e8f-112233445566").value();
  LearnedSpamEntry spam{"a@b.de", "b.de", "", {}, 1};
  spam.verdicts = {{}, {account, "17"}};
  const std::string spam_text = to_json(spam);
  EXPECT_NE(spam_text.find(R"("verdicts":[{"account_id":"00000000-0000-0000-0000-000000000000","message_id":""},)"
                           R"({"account_id":"6f1c2a3e-0d4b-4c5a-9e8f-112233445566","message_id":"17"}])"),
            std::string::npos)
      << spam_text;
  EXPECT_EQ(from_json<LearnedSpamEntry>(spam_text).value(), spam);
  LearnedCleanEntry clean{"b.de", "r", ConfirmationSource::User, 1, "", {}, 2};
  clean.verdicts = {{account, "18"}};
  clean.reason_text = TextRef{.id = "learned_clean.user_marked", .words = {}, .values = {}};
  EXPECT_EQ(from_json<LearnedCleanEntry>(to_json(clean)).value(), clean);
}

TEST(LearnedJson, ListsReadWholeOrNotAtAll) {
  EXPECT_EQ(to_json(std::vector<LearnedCleanEntry>{}), "[]");
  EXPECT_TRUE(from_json<std::vector<LearnedCleanEntry>>(" [ ] ").value().empty());
  auto bad = from_json<std::vector<LearnedCleanEntry>>(R"([["d","r","Ai",1],["d","r","AI",1]])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown variant `AI`, expected `Ai` or `User` at line 1 column 31");
  std::vector<LearnedCleanEntry> list{{"a.de", "x", ConfirmationSource::Ai, 1, "s", {"Phishing", "CeoFraud"}, 3},
                                      {"b.de", "y", ConfirmationSource::User, 2, "", {}, 1}};
  EXPECT_EQ(from_json<std::vector<LearnedCleanEntry>>(to_json(list)).value(), list);
}

}  // namespace
}  // namespace bjw
