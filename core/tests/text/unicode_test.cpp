#include "text/unicode.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <set>

#include "test_files.h"
#include "test_places.h"

namespace bjw {
namespace {

TEST(Unicode, LowerCasesFullyInTheRootLocale) {
  struct Row { std::string_view in, want; };
  const Row rows[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"STRASSE Straße", "strasse straße"},
      {"ÄÖÜ ÉÈ", "äöü éè"},
      {"\u0130", "i\u0307"},            // dotted capital I: two characters, not Turkish rules
      {"ΟΔΟΣ", "οδος"},                 // final sigma
      {"", ""},
      {"a\xff" "B", "a\uFFFD" "b"},     // invalid byte repaired, not dropped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(to_lower(row.in), row.want);
  }
}

TEST(Unicode, LowerCasesOneCharacterWithoutContext) {
  EXPECT_EQ(lower_case_of(U'A'), U"a");
  EXPECT_EQ(lower_case_of(U'7'), U"7");
  EXPECT_EQ(lower_case_of(U'Σ'), U"σ");  // never the final form, whatever stands around it
  EXPECT_EQ(lower_case_of(U'ς'), U"ς");
  EXPECT_EQ(lower_case_of(U'\u0130'), U"i\u0307");
  EXPECT_EQ(lower_case_of(U'\U00010400'), U"\U00010428");  // outside the BMP
}

TEST(Unicode, TellsAWordOfItsOwnFromPartOfALongerWord) {
  struct Row { std::string_view text; std::size_t pos, length; bool word; };
  const Row rows[] = {
      {"ups", 0, 3, true},         {"ups!", 0, 3, true},      {"(ups)", 1, 3, true},
      {"groups", 3, 3, false},     {"upset", 0, 3, false},    {"2ups", 1, 3, false},
      {"öups", 2, 3, false},       {"ups…", 0, 3, true},      {"ups-team", 0, 3, true},
      {"a\u00a0ups", 3, 3, true},  {"\xffups", 1, 3, true},  // an invalid byte is no letter
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(stands_as_word(row.text, row.pos, row.length), row.word);
  }
}

TEST(Unicode, RepairsInvalidUtf8) {
  struct Row { std::string_view in, want; bool valid; };
  const Row rows[] = {
      {"plain", "plain", true},
      {"grün", "grün", true},
      {"\xff", "\uFFFD", false},
      {"a\xc3", "a\uFFFD", false},                 // truncated sequence at the end
      {"\xe2\x82" "x", "\uFFFD" "x", false},        // truncated in the middle
      {"\xc0\xaf", "\uFFFD\uFFFD", false},         // overlong slash
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", false}, // surrogate
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(is_valid_utf8(row.in), row.valid);
    EXPECT_EQ(make_valid_utf8(row.in), row.want);
    EXPECT_TRUE(is_valid_utf8(make_valid_utf8(row.in)));
  }
}

TEST(Unicode, CharacterProperties) {
  struct Row { char32_t c; bool alpha, numeric, space; };
  const Row rows[] = {
      {U'a', true, false, false},   {U'ß', true, false, false},  {U'Ж', true, false, false},
      {U'7', false, true, false},   {U'٣', false, true, false},  {U'Ⅻ', true, true, false},
      {U'½', false, true, false},   {U'-', false, false, false}, {U'_', false, false, false},
      {U' ', false, false, true},   {U'\u00a0', false, false, true}, {U'\u3000', false, false, true},
      {U'\u200b', false, false, false},  // zero-width space is no White_Space
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<std::uint32_t>(row.c));
    EXPECT_EQ(is_alphabetic(row.c), row.alpha);
    EXPECT_EQ(is_numeric(row.c), row.numeric);
    EXPECT_EQ(is_alphanumeric(row.c), row.alpha || row.numeric);
    EXPECT_EQ(is_white_space(row.c), row.space);
  }
}

TEST(Unicode, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b\t\n"), "a b");
  EXPECT_EQ(trim("\u00a0\u3000x\u2003"), "x");
  EXPECT_EQ(trim(" \u200bx"), "\u200bx");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("\xff "), "\xff");
  EXPECT_EQ(split_white_space(" spf=pass\u00a0dkim=fail;\n\tdmarc=none "),
            (std::vector<std::string_view>{"spf=pass", "dkim=fail;", "dmarc=none"}));
  EXPECT_TRUE(split_white_space(" \u2003 ").empty());
}

TEST(Unicode, NfcAndAsciiHelpers) {
  EXPECT_EQ(to_nfc("e\u0301"), "é");
  EXPECT_EQ(to_nfc("Ä"), "Ä");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
  EXPECT_TRUE(equals_ignore_ascii_case("Reply-To", "REPLY-to"));
  EXPECT_FALSE(equals_ignore_ascii_case("Reply-To ", "Reply-To"));
  EXPECT_EQ(code_points("aé\xff"), (std::u32string{U'a', U'é', 0xFFFD}));
  std::string out;
  append_utf8(out, U'✓');
  append_utf8(out, 0xD800);  // a surrogate cannot be encoded
  EXPECT_EQ(out, "✓\uFFFD");
}

// The page strips and shows bidi controls by a class of its own (views/dom.js),
// written out so that it does not hang on the web engine's Unicode tables; it
// must name exactly the code points that is_bidi_control holds, which the
// attachment checks and the shown file names use.
TEST(Unicode, ThePagesBidiControlClassIsTheBackEnds) {
  const std::string dom =
      test::read_file(std::filesystem::path(places::source_dir) / "apps/desktop/src/views/dom.js");
  const std::string_view head = "export const BIDI_CONTROL_CLASS = \"";
  const std::size_t start = dom.find(head);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = dom.find('"', start + head.size());
  ASSERT_NE(end, std::string::npos);
  std::string_view rest = std::string_view(dom).substr(start + head.size(), end - start - head.size());
  // The class is \\uXXXX escapes and \\uXXXX-\\uXXXX ranges (a backslash doubled in the
  // string, since the class goes into a RegExp source); anything else fails here.
  const auto escape = [&rest](char32_t& out) {
    unsigned value = 0;
    if (!rest.starts_with("\\\\u") || rest.size() < 7) return false;
    const char* first = rest.data() + 3;
    if (std::from_chars(first, first + 4, value, 16).ptr != first + 4) return false;
    rest.remove_prefix(7);
    out = value;
    return true;
  };
  std::set<char32_t> page;
  while (!rest.empty()) {
    char32_t low = 0, high = 0;
    ASSERT_TRUE(escape(low)) << "unread: " << rest;
    high = low;
    if (rest.starts_with('-')) {
      rest.remove_prefix(1);
      ASSERT_TRUE(escape(high)) << "unread: " << rest;
    }
    for (char32_t c = low; c <= high; ++c) page.insert(c);
  }
  std::set<char32_t> back_end;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_bidi_control(c)) back_end.insert(c);
  EXPECT_EQ(page, back_end);
}

}  // namespace
}  // namespace bjw
