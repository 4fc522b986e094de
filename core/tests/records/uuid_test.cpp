/*
 * Checks that Uuid::parse accepts the hyphenated, plain, braced and URN forms and explains a
 * refusal in exact words, and that new_v4 makes well-formed, distinct values. Text that parses
 * comes back from to_string in one form, lower case with hyphens, which the tests use to compare
 * results.
 */
#include "records/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace bjw {
namespace {

TEST(Uuid, ParsesEveryTextFormToTheSameBytes) {
  const std::string_view canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (std::string_view text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                                "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(text);
    auto u = Uuid::parse(text);
    // The message is read only when the assertion fails, so a successful parse never touches
    // error().
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->to_string(), canonical);
  }
}

TEST(Uuid, SaysWhyATextIsNone) {
  struct Row { std::string_view text; std::string_view want; };
  // Text without hyphens is judged by its length against 32 digits, hyphenated text by its groups,
  // which count from 0. Character positions count from 1: the `z` ends a 36-character text and is
  // found at 36. The prefix must be lower case, so `U` is refused at 1. A multi-byte character is
  // quoted whole, not as its first byte.
  const Row rows[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f", "invalid length: expected length 32 for simple format, found 16"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 4: expected 12, found 13"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA4",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `\xC3\xA4` at 36"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto u = Uuid::parse(row.text);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message, "UUID parsing failed: " + std::string(row.want));
  }
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariant) {
  std::set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    Uuid u = Uuid::new_v4();
    std::string t = u.to_string();
    // In the 8-4-4-4-12 layout the third group starts at index 14 with the version digit, and the
    // fourth at 19, where the variant bits 10xx leave only 8, 9, a or b.
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string_view("89ab").find(t[19]), std::string_view::npos);
    EXPECT_EQ(Uuid::parse(t), u);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace bjw
