#include "mail/mail_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace bjw {
namespace {

using Pair = std::pair<std::string, std::string>;

TEST(SplitTagPair, SplitsAtFirstEqualsAndStripsWhiteSpace) {
  struct Row {
    std::string input;
    std::optional<Pair> want;
  };
  const Row rows[] = {
      {"bh= ab cd\r\n ef==", Pair{"bh", "abcdef=="}},
      {" d = example ", Pair{"d", "example"}},
      {"v", std::nullopt},
      {"=x", Pair{"", "x"}},
      {"", std::nullopt},
      {"a=", Pair{"a", ""}},
      {"B=x=y", Pair{"B", "x=y"}},  // letter case kept, later "=" stay in the value
      // No-break space, ideographic space, line separator and next line are white space too.
      {"\u00a0s\u3000=\u2028a\u0085b\u00a0", Pair{"s", "ab"}},
      // Invalid bytes are kept as they stand, never taken for white space.
      {"\xff =\x80 x", Pair{"\xff", "\x80x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(split_tag_pair(row.input), row.want);
  }
}

TEST(IsDkimSignatureHeader, ComparesTrimmedNameIgnoringAsciiCase) {
  const std::pair<std::string, bool> rows[] = {
      {"DKIM-Signature", true},    {" dkim-signature ", true}, {"Dkim-SIGNATURE\t", true},
      {"X-DKIM-Signature", false}, {"DKIM-Signatures", false}, {"DKIM Signature", false},
      {"", false},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_dkim_signature_header({name, "v=1"}), want);
  }
}

}  // namespace
}  // namespace bjw
