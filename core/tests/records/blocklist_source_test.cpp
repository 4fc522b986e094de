#include "records/blocklist_source.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "records/outcome_text.h"
#include "records/settings.h"

namespace bjw {
namespace {

using Tag = BlocklistSourceKind::Tag;

using test::outcome;

TEST(BlocklistSourceJson, ReadsTheObjectFormOnly) {
  struct Row {
    std::string_view text;
    std::string_view want;  // "ok" or the error
    BlocklistSourceDto value = {};
  };
  const Row rows[] = {
      {R"({"enabled":false,"zone":"z.example","name":"N","id":"a","kind":"dnsbl"})",
       "ok",
       {"a", "N", {Tag::Dnsbl, "z.example"}, false}},
      {R"({"id":"a","name":"N","kind":"abuse_ch","zone":"z","zone":"y","enabled":true})",
       "ok",
       {"a", "N", {Tag::AbuseCh, ""}, true}},
      {R"({"id":"a","name":"N","kind":1,"zone":"z","enabled":true,"note":{"x":[1]}})",
       "ok",
       {"a", "N", {Tag::IpRbl, "z"}, true}},
      {R"({"id":"a","name":"N","kind":"dnsbl","enabled":true})", "missing field `zone` at line 1 column 51"},
      {R"({"id":"a","name":"N","zone":"z","enabled":true})", "missing field `kind` at line 1 column 47"},
      // The fields come before the kind.
      {R"({"name":"N","zone":"z","enabled":true})", "missing field `id` at line 1 column 38"},
      {R"({"kind":"DNSBL","name":"N","enabled":true})", "missing field `id`"},
      {R"({"id":"a","name":"N","kind":"DNSBL","zone":"z","enabled":true})",
       "unknown variant `DNSBL`, expected one of `dnsbl`, `ip_rbl`, `abuse_ch` at line 1 column 62"},
      {R"({"id":"a","name":"N","kind":3,"zone":"z","enabled":true})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 56"},
      {R"({"id":"a","name":"N","kind":-1,"zone":"z","enabled":true})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 57"},
      {R"({"id":"a","name":"N","kind":1.0,"zone":"z","enabled":true})",
       "invalid type: floating point `1.0`, expected variant identifier at line 1 column 58"},
      {R"({"id":"a","name":"N","kind":18446744073709551616,"zone":"z","enabled":true})",
       "invalid type: floating point `1.8446744073709552e19`, expected variant identifier"},
      {R"({"id":"a","name":"N","kind":18446744073709551615,"zone":"z","enabled":true})",
       "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 3"},
      {R"({"id":"a","name":"N","kind":-0,"zone":"z","enabled":true})",
       "invalid type: floating point `-0.0`, expected variant identifier"},
      {R"({"id":"a","name":"N","kind":true,"zone":"z","enabled":true})",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 59"},
      {R"({"id":"a","name":"N","kind":"dnsbl","kind":"dnsbl","zone":"z","enabled":true})",
       "duplicate field `kind` at line 1 column 77"},
      {R"({"id":"a","name":"N","kind":"ip_rbl","zone":"z","zone":"y","enabled":true})",
       "duplicate field `zone` at line 1 column 74"},
      {R"({"id":"a","id":"b","name":"N","kind":"abuse_ch","enabled":true})",
       "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","name":"N","kind":"dnsbl","zone":5,"enabled":true})",
       "invalid type: integer `5`, expected a string at line 1 column 60"},
      {R"({"id":"a","name":"N","kind":"dnsbl","zone":"z","enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 62"},
      {R"({"id":"a","name":"N","kind":tru,"zone":"z","enabled":true})", "expected ident"},
      {R"(["a","N","dnsbl","z",true])", "invalid type: sequence, expected struct BlocklistSourceDto"},
      {R"("a")", "invalid type: string \"a\", expected struct BlocklistSourceDto at line 1 column 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json<BlocklistSourceDto>(row.text);
    if (row.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, row.value);
    } else {
      ASSERT_FALSE(r);
      if (row.want.find(" at line ") == std::string_view::npos) {
        EXPECT_TRUE(r.error().message.starts_with(row.want)) << r.error().message;
      } else {
        EXPECT_EQ(r.error().message, row.want);
      }
    }
  }
}

TEST(BlocklistSourceJson, WritesZoneOnlyForTheListKinds) {
  const std::vector<BlocklistSourceDto> sources = default_blocklist_sources();
  const std::string text = to_json(sources);
  EXPECT_EQ(text,
            R"([{"id":"spamcop-bl","name":"SpamCop BL","kind":"ip_rbl","zone":"bl.spamcop.net","enabled":true},)"
            R"({"id":"spamhaus-dbl","name":"Spamhaus DBL","kind":"dnsbl","zone":"dbl.spamhaus.org","enabled":false},)"
            R"({"id":"surbl","name":"SURBL","kind":"dnsbl","zone":"multi.surbl.org","enabled":false},)"
            R"({"id":"abuse-ch","name":"abuse.ch","kind":"abuse_ch","enabled":false}])");
  auto back = from_json<std::vector<BlocklistSourceDto>>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sources);
}

TEST(BlocklistSourceJson, ParsedTreeTakesTheIndexToo) {
  auto r =
      from_json_value<BlocklistSourceDto>(nlohmann::json::parse(R"({"kind":2,"enabled":true,"name":"N","id":"a"})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind.tag, Tag::AbuseCh);
  auto bad = from_json_value<BlocklistSourceDto>(nlohmann::json::parse(R"({"kind":"x","enabled":true,"name":"N"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `id`");
}

TEST(BlocklistSourceInputJson, ObjectOrArrayOfThreeTexts) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  const Row rows[] = {
      {R"({"zone":" z ","kind":"abuse_ch","name":"N","x":1})", "ok"},
      {R"(["N","dnsbl","z"])", "ok"},
      {R"(["N","dnsbl"])", "invalid length 2, expected struct BlocklistSourceInput with 3 elements"},
      {R"({"name":"N","kind":"dnsbl"})", "missing field `zone`"},
      {R"({"name":"N","kind":1,"zone":"z"})", "invalid type: integer `1`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json_value<BlocklistSourceInput>(nlohmann::json::parse(row.text));
    EXPECT_EQ(outcome(r), row.want);
  }
  EXPECT_EQ(from_json<BlocklistSourceInput>(R"(["N","abuse_ch"," z "])").value(),
            (BlocklistSourceInput{"N", "abuse_ch", " z "}));
  EXPECT_EQ(outcome(from_json<BlocklistSourceInput>(R"({"name":"N","name":"M","kind":"dnsbl","zone":"z"})")),
            "duplicate field `name` at line 1 column 18");
}

}  // namespace
}  // namespace bjw
