#include "heuristics/html_links.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

TEST(HtmlLinks, DecodesEveryCharacterReferenceAsShownAndCollapsesWhiteSpace) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a &amp; b", "a & b"},
      {"&amp;lt;", "&lt;"},  // decoded once, as shown
      {"&lt;b&gt; &quot;x&quot; &#39;y&#39;", "<b> \"x\" 'y'"},
      {"&nbsp;&#x41;&copy;", "A\xC2\xA9"},
      {"&nbsp;www.lindows.com", "www.lindows.com"},
      {"https://www&#46;bank&#46;de/kundenportal", "https://www.bank.de/kundenportal"},
      {"&eacute;t&eacute; &Eacute;T&Eacute; &euro;", "\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89 \xE2\x82\xAC"},
      {"&copy 2002 &amp &#x1F600;", "\xC2\xA9 2002 & \xF0\x9F\x98\x80"},
      {"&#0;&#xD800;&#x110000;&#150;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x80\x93"},
      {"a < b & c", "a < b & c"},
      {"&bogus; &", "&bogus; &"},
      {"  a \t\n b\xC2\xA0\xE2\x80\x83" "c  ", "a b c"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(decode_html_entities(in), out);
  }
}

TEST(HtmlLinks, HostileReferencesDecodeWithoutHarm) {
  EXPECT_EQ(decode_html_entities(std::string("\xFF&eacute;\0<b>", 13)), "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD<b>");
  const std::string long_name = "&" + std::string(1'000'000, 'a') + ";";
  EXPECT_EQ(decode_html_entities(long_name), long_name);
  EXPECT_EQ(decode_html_attribute("\"&quot;</a><script>&eacute;"), "\"\"</a><script>\xC3\xA9");
}

TEST(HtmlLinks, AttributeValuesKeepAmpersandsBeforeNamesAsBrowsersDo) {
  EXPECT_EQ(decode_html_attribute("https://x.example/?a=1&copy=2&amp;b=3"), "https://x.example/?a=1&copy=2&b=3");
  EXPECT_EQ(decode_html_attribute("https://www&#46;bank&#46;de/?q=\"x\""), "https://www.bank.de/?q=\"x\"");
  EXPECT_EQ(decode_html_attribute("no references"), "no references");
}

TEST(HtmlLinks, ExtractsTextAndHrefOfEveryLink) {
  const std::string html =
      R"(<p><a href="https://a.example/">First <b>bold</b></a>)"
      R"(<A class=x HREF='https://b.example/?a=1&amp;b=2' target=_blank>Second</A>)"
      R"(<a href=https://c.example/ >  Third
         line </a>)"
      R"(<a href="https://d.example/"><img src="x.png"></a>)"
      R"(<a href="">empty href</a>)"
      R"(<a name="top">no href</a>)"
      R"(<a href="https://e.example/">runs to the first <a href="https://f.example/">closing</a> tag</a>)";
  const std::vector<HtmlLink> expected = {
      {"First bold", "https://a.example/"},
      {"Second", "https://b.example/?a=1&b=2"},
      {"Third line", "https://c.example/"},
      {"runs to the first closing", "https://e.example/"},
  };
  EXPECT_EQ(extract_html_links(html), expected);
}

TEST(HtmlLinks, InvalidUtf8AndUnclosedTagsInLinkTextAreHarmless) {
  const std::string html = "<a href=\"https://x.example/\">a\xFF<<<<<b</a>";
  const auto links = extract_html_links(html);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].href, "https://x.example/");
  EXPECT_EQ(links[0].text, "a\xEF\xBF\xBD<<<<<b");
}

// Hostile bodies that cost a backtracking match quadratic time; the bench
// measures the time, these rows the outcome.
TEST(HtmlLinks, HostileAnchorPilesEndTheScanWithoutLosingEarlierLinks) {
  std::string unclosed;
  while (unclosed.size() < 200'000) unclosed += "<a href=x>";
  EXPECT_TRUE(extract_html_links(unclosed).empty());

  std::string pile;
  while (pile.size() < 200'000) pile += "<a href <a ";
  const std::string good = R"(<a href="https://ok.example/">ok</a>)";
  const auto links = extract_html_links(good + pile + ">" + good);
  ASSERT_EQ(links.size(), 1u) << "the scan stops before the pile";
  EXPECT_EQ(links[0].href, "https://ok.example/");

  std::string closed = unclosed + "text</a>";
  const auto one = extract_html_links(closed);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (HtmlLink{"text", "x"}));
}

}  // namespace
}  // namespace bjw
