/*
 * Reads small JSON texts into the settings records and compares either the value or the error
 * message. Records come as objects or as arrays in field order, and enum values as a string or as
 * an object with that name as its single key. Preferences fill gaps with defaults, whereas a
 * whitelist entry needs both of its fields. Protocols are read both from text and from an already
 * parsed tree, since the two ways must agree on what they accept.
 */
#include "records/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/outcome_text.h"

namespace bjw {
namespace {

using test::outcome;

TEST(UiPrefsJson, EveryMissingKeyOrElementTakesItsDefault) {
  struct Row {
    std::string_view text;
    UiPrefsDto want;
  };
  // Array elements fill the fields from the front, so `[false]` sets only the first. Scales of 40
  // and 65535 are kept as read: limiting them is left to clamp_list_scale().
  const Row rows[] = {
      {"{}", {}},
      {"[]", {}},
      {"[false]", {false, true, 100, true}},
      {R"({"list_scale":40,"note":[{"x":1}]})", {true, true, 40, true}},
      {R"([true,false,65535,false])", {true, false, 65535, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json<UiPrefsDto>(row.text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, row.want);
  }
  EXPECT_EQ(to_json(UiPrefsDto{}),
            R"({"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":100,"show_live_stats":true})");
  // The column is that of the last character read: in this text the digits of 65536 fill columns
  // 15 to 19.
  EXPECT_EQ(outcome(from_json<UiPrefsDto>(R"({"list_scale":65536})")),
            "invalid value: integer `65536`, expected u16 at line 1 column 19");
  EXPECT_EQ(outcome(from_json<UiPrefsDto>("5")),
            "invalid type: integer `5`, expected struct UiPrefsDto at line 1 column 1");
}

TEST(UiPrefs, ListScaleIsClampedTo80Through160) {
  // Each limit is tested with its neighbour outside, 79 and 161, and the type's own extremes 0 and
  // 65535 are included.
  const std::pair<std::uint16_t, std::uint16_t> rows[] = {{0, 80},    {40, 80},   {79, 80},   {80, 80},    {120, 120},
                                                          {160, 160}, {161, 160}, {500, 160}, {65535, 160}};
  for (auto [in, out] : rows) EXPECT_EQ(clamp_list_scale(in), out) << in;
}

TEST(WhitelistEntryJson, BothKeysRequiredAndNamesExact) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // Every row marked "ok" must give the same entry, whichever form it uses. Unknown keys such as
  // `note` are skipped, but `Domain` is refused because names are case-sensitive.
  const Row rows[] = {
      {R"({"pattern":"example.org","kind":"domain","note":"x"})", "ok"},
      {R"({"pattern":"example.org","kind":{"domain":null}})", "ok"},
      {R"(["example.org","domain"])", "ok"},
      {R"(["example.org"])", "invalid length 1, expected struct WhitelistEntryDto with 2 elements at line 1 column 15"},
      {R"({"pattern":"example.org"})", "missing field `kind` at line 1 column 25"},
      {R"({"pattern":"example.org","kind":"Domain"})",
       "unknown variant `Domain`, expected `address` or `domain` at line 1 column 40"},
      {R"({"pattern":"example.org","kind":{"domain":{}}})", "invalid type"},
      {R"({"pattern":"example.org","kind":{}})", "expected value at line 1 column 34"},
      {"true", "invalid type: boolean `true`, expected struct WhitelistEntryDto at line 1 column 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json<WhitelistEntryDto>(row.text);
    if (row.want == "ok") {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, (WhitelistEntryDto{"example.org", WhitelistKindDto::Domain}));
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, so a row may give the whole message with its position or just
      // its kind.
      EXPECT_TRUE(r.error().message.starts_with(row.want)) << r.error().message;
    }
  }
  EXPECT_EQ(to_json(WhitelistEntryDto{"a@b.c", WhitelistKindDto::Address}), R"({"pattern":"a@b.c","kind":"address"})");
}

TEST(ProtocolJson, StringOrSingleNullMember) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // An empty `want` asks only for a failure, since every message starts with "". It serves the
  // objects with no or two members, where text and tree need not use the same words.
  const Row rows[] = {
      {R"("imap")", "ok"},
      {R"({"imap":null})", "ok"},
      {R"("IMAP")", "unknown variant `IMAP`, expected `imap` or `pop3`"},
      {R"({"imap":{}})", "invalid type: map, expected unit"},
      {R"({})", ""},
      {R"({"imap":null,"pop3":null})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto text = from_json<ProtocolDto>(row.text);
    auto tree = from_json_value<ProtocolDto>(nlohmann::json::parse(row.text));
    // Both results have the same type, so one loop holds them to the same row.
    for (const auto* r : {&text, &tree}) {
      if (row.want == "ok") {
        ASSERT_TRUE(*r) << r->error().message;
        EXPECT_EQ(**r, ProtocolDto::Imap);
      } else {
        ASSERT_FALSE(*r);
        EXPECT_TRUE(r->error().message.starts_with(row.want)) << r->error().message;
      }
    }
  }
  // In a parsed tree an object of no or several members is an invalid value.
  EXPECT_EQ(outcome(from_json_value<ProtocolDto>(nlohmann::json::parse(R"({"imap":null,"pop3":null})"))),
            "invalid value: map, expected map with a single key");
  // The writer uses the plain string form, never the object form that the reader also takes.
  EXPECT_EQ(to_json(ProtocolDto::Pop3), R"("pop3")");
  EXPECT_EQ(to_json(EngineMode::Lemonade), R"("lemonade")");
}

}  // namespace
}  // namespace bjw
