#include "heuristics/link_mismatch.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

const std::vector<std::string> kOwn = {"me@mailbox.example"};

MailMessage html_mail(std::string html, std::string from = "news@shop.example") {
  MailMessage m;
  m.from_address = std::move(from);
  m.body_html = std::move(html);
  return m;
}

std::string anchor(std::string_view href, std::string_view text) {
  return "<a href=\"" + std::string(href) + "\">" + std::string(text) + "</a>";
}

struct LinkRow {
  std::string text, href;
  std::string reason;  // English reason, empty for no finding
};

TEST(LinkMismatch, RatesEachLinkByShownHostThenBrand) {
  const std::vector<LinkRow> rows = {
      {"www.bank.example", "https://login.bank.example/",
       "Link text names the address \"www.bank.example\", but the link actually leads to \"login.bank.example\""},
      {"bank.example", "https://login.bank.example/", ""},
      {"bank.example", "https://bank.example.evil.test/",
       "Link text names the address \"bank.example\", but the link actually leads to \"bank.example.evil.test\""},
      {"Visit HTTPS://WWW.Bank.Example/login now", "https://bank.example/", ""},
      {"(bank.example)", "https://evil.test/",
       "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\""},
      // A word is a host only when it ends in a public suffix and reads as one.
      {"file.pdf", "https://evil.test/", ""},
      {"Beginning VB.NET", "https://www.wrox.example/", ""},
      {"ASP.NET Security", "https://www.wrox.example/", ""},
      {"document.write", "https://evil.test/", ""},
      {"cookies...your", "https://evil.test/", ""},
      {"www.bank.de/login", "https://evil.test/",
       "Link text names the address \"www.bank.de\", but the link actually leads to \"evil.test\""},
      {"help@bank.example", "mailto:help@bank.example", ""},
      {"help@bank.example", "mailto:x@evil.test",
       "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\""},
      // A mailto target is its address's domain, without query or fragment.
      {"help@bank.example", "mailto:help@bank.example?subject=Hi", ""},
      {"help@bank.example", "mailto:help@Bank.Example#x", ""},
      {"help@bank.example", "MAILTO:x@evil.test",
       "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\""},
      {"help@bank.example", "mailto:x%40evil.test", "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\""},
      // The text as the mail program shows it: every character reference decoded.
      {"&nbsp;www.lindows.com", "http://www.lindows.com/", ""},
      {"https://www&#46;bank&#46;de/kundenportal", "https://evil.test/",
       "Link text names the address \"www.bank.de\", but the link actually leads to \"evil.test\""},
      // An address counts only as the whole text; the text's own URL wins.
      {"http://www.news.example/unsubscribe.cfm?email=reader@fsg.example",
       "http://www.news.example/unsubscribe.cfm?email=reader@fsg.example", ""},
      {"Write to reader@fsg.example", "https://www.news.example/", ""},
      // A target the browser opens but the reader cannot read is a finding of its own.
      {"https://www.paypal.com/signin", "https://\xD3\x80.com/login",
       "Link target \"https://\xD3\x80.com/login\" cannot be read the way the browser opens it - where the link leads is unclear"},
      {"Hier klicken", "http://exa mple.com/",
       "Link target \"http://exa mple.com/\" cannot be read the way the browser opens it - where the link leads is unclear"},
      {"https://www.paypal.com/signin", "https://xn--s5a.com/login",
       "Link text names the address \"www.paypal.com\", but the link actually leads to \"xn--s5a.com\""},
      // Backslash and user part: the host is what the browser opens.
      {"www.bank.com", "https://evil.example\\@www.bank.com/login",
       "Link text names the address \"www.bank.com\", but the link actually leads to \"evil.example\""},
      {"www.bank.com", "https://evil.example@www.bank.com/login", ""},
      // The sender's own click counter in front of another host is no disguise;
      // in front of a brand's host it stays one.
      {"builder.com", "https://clickthru.shop.example/r?u=builder.com", ""},
      {"www.paypal.com", "https://clickthru.shop.example/r",
       "Link text names the address \"www.paypal.com\", but the link actually leads to \"clickthru.shop.example\""},
      {"bank.example", "//evil.test/x",
       "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\""},
      {"PayPal login", "/relative/login", ""},
      {"PayPal login", "#top", ""},
      {"Version 2.0", "https://evil.test/", ""},
      {"Hier klicken", "https://evil.test/", ""},
      {"e.g. here", "https://evil.test/", ""},
      {"Log in to PAYPAL", "https://evil.test/",
       "Link text names \"paypal\", but the link leads to \"evil.test\" (not a known paypal domain)"},
      {"Pay<b>Pal</b>", "https://evil.test/", ""},
      // Brands as whole words, and only where the text stands for the brand.
      {"mypaypalaccount", "https://evil.test/", ""},
      {"Zum Seitenende (bottom)", "https://evil.test/", ""},
      {"groups", "https://groups.evil.test/", ""},
      {"Microsoft readies Windows XP patch", "https://news.example/", ""},
      {"http://www.lockergnome.com/issues/applecore/", "http://www.lockergnome.com/issues/applecore/", ""},
      {"Zu Ihrem PayPal-Konto", "https://evil.test/",
       "Link text names \"paypal\", but the link leads to \"evil.test\" (not a known paypal domain)"},
      {"PayPal", "https://www.paypal.com/signin", ""},
      {"PayPal", "https://com/", ""},  // a parent domain of an official domain passes
      {"PayPal or Google", "https://accounts.google.com/",
       "Link text names \"paypal\", but the link leads to \"accounts.google.com\" (not a known paypal domain)"},
      {"Amazon", "http://0x7f.1/", "Link text names \"amazon\", but the link leads to \"127.0.0.1\" (not a known amazon domain)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text + " -> " + row.href);
    const CheckReport r = check_link_mismatch(html_mail(anchor(row.href, row.text)), kOwn, kEnglish);
    EXPECT_TRUE(r.ran);
    if (row.reason.empty()) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
      continue;
    }
    // A link to an IP address gives its own finding after the row's.
    const bool numeric = row.href.starts_with("http://0x7f");
    ASSERT_EQ(r.findings.size(), numeric ? 2u : 1u);
    EXPECT_EQ(r.findings[0].category, ThreatCategory::LinkTextMismatch);
    EXPECT_EQ(r.findings[0].reason, row.reason);
    EXPECT_TRUE(r.detail.starts_with(row.reason)) << r.detail;
    EXPECT_FLOAT_EQ(r.findings[0].confidence, row.reason.find("known ") == std::string::npos ? 0.7f : 0.65f);
  }
}

TEST(LinkMismatch, GermanReasonsAndTheFirstFiftyLinksOnly) {
  std::string html;
  for (int i = 0; i < 49; ++i) html += anchor("https://shop.example/", "shop.example");
  html += anchor("https://evil.test/", "bank.example");
  EXPECT_EQ(check_link_mismatch(html_mail(html), kOwn, kGerman).detail,
            "Linktext nennt die Adresse \"bank.example\", der Link fuehrt aber tatsaechlich zu \"evil.test\"");
  html = anchor("https://shop.example/", "shop.example") + html;
  const CheckReport r = check_link_mismatch(html_mail(html), kOwn, kGerman);
  EXPECT_TRUE(r.findings.empty()) << "the 51st link is never examined";
  EXPECT_EQ(r.detail, "kein Linktext-/Adress-Widerspruch zum tatsaechlichen Ziel bzw. zur Absenderdomain erkannt");

  std::string ten;
  for (int i = 0; i < 10; ++i) ten += anchor("https://evil.test/", "PayPal");
  EXPECT_EQ(check_link_mismatch(html_mail(ten), kOwn, kGerman).findings.size(), 10u) << "links are not merged";
}

struct TextRow {
  std::string what;
  std::string from;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reason;  // English, empty for no finding
};

TEST(LinkMismatch, ForeignAddressInTheTextBody) {
  const std::vector<TextRow> rows = {
      {"foreign", "news@shop.example", "Write to Claims@Payout.Test today", {},
       "Mail text names the address \"Claims@Payout.Test\", but sender domain is \"shop.example\""},
      {"sender's sub-domain", "news@shop.example", "help@support.shop.example", {}, ""},
      {"own address", "news@shop.example", "sent to ME@mailbox.example", {}, ""},
      {"Cc recipient", "news@shop.example", "cc friend@other.test", {{"CC", "Friend <friend@other.test>"}}, ""},
      {"Return-Path domain", "news@shop.example", "bounce@mailer.test",
       {{"Return-Path", "<x@mailer.test>"}}, ""},
      {"Reply-To domain", "news@shop.example", "a@replies.test", {{"reply-to", "r@replies.test"}}, ""},
      {"Reply-To with a blank before the bracket", "news@shop.example", "help@mail.example.com",
       {{"Reply-To", "<bounce@mail.example.com >"}}, ""},
      {"Return-Path with brackets and blanks mixed", "news@shop.example", "help@mailer.test",
       {{"Return-Path", "<x@mailer.test> >\t"}}, ""},
      {"list footer at the List-Unsubscribe domain", "alice@home.example",
       "To unsubscribe write to group-unsubscribe@lists.example",
       {{"List-Unsubscribe", "<mailto:group-unsubscribe@lists.example?subject=off>, <https://lists.example/u>"}}, ""},
      {"the same footer without list headers", "alice@home.example",
       "To unsubscribe write to group-unsubscribe@lists.example", {},
       "Mail text names the address \"group-unsubscribe@lists.example\", but sender domain is \"home.example\""},
      {"List-Id names the list's domain", "alice@home.example", "post to group@lists.example",
       {{"list-id", "The Group <group.lists.example>"}}, ""},
      {"List-Archive web host", "alice@home.example", "admin@archive.example",
       {{"List-Archive", "<https://user@www.archive.example:8080/group>"}}, ""},
      {"a list at a free-mail provider explains nothing", "alice@home.example", "pay to kasse@gmail.com",
       {{"List-Id", "<kasse.gmail.com>"}, {"List-Post", "<mailto:kasse@gmail.com>"}},
       "Mail text names the address \"kasse@gmail.com\", but sender domain is \"home.example\""},
      {"a List-Id of a public suffix explains nothing", "alice@home.example", "pay to kasse@evil.com",
       {{"List-Id", "<com>"}},
       "Mail text names the address \"kasse@evil.com\", but sender domain is \"home.example\""},
      {"only mailto and http(s) items declare", "alice@home.example", "admin@archive.example",
       {{"List-Archive", "<ftp://archive.example/group>"}, {"List-Help", "archive.example"}},
       "Mail text names the address \"admin@archive.example\", but sender domain is \"home.example\""},
      {"first foreign one only", "news@shop.example", "a@one.test b@two.test", {},
       "Mail text names the address \"a@one.test\", but sender domain is \"shop.example\""},
      {"sixth address never examined", "news@shop.example",
       "1@shop.example 2@shop.example 3@shop.example 4@shop.example 5@shop.example x@foreign.test", {}, ""},
      {"sender without at sign", "Shop.Example", "x@shop.example", {}, ""},
      {"empty sender", "", "x@foreign.test", {}, ""},
      {"html is not searched", "news@shop.example", "plain", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MailMessage m;
    m.from_address = row.from;
    m.body_text = row.body;
    m.headers = row.headers;
    m.body_html = "<p>x@foreign.test</p>";
    const CheckReport r = check_link_mismatch(m, kOwn, kEnglish);
    EXPECT_TRUE(r.ran);
    if (row.reason.empty()) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
    } else {
      ASSERT_EQ(r.findings.size(), 1u);
      EXPECT_EQ(r.findings[0].reason, row.reason);
      EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.35f);
    }
  }
}

TEST(LinkMismatch, ReportWithoutBodiesAndTheOrderOfFindings) {
  MailMessage m;
  m.from_address = "news@shop.example";
  CheckReport r = check_link_mismatch(m, kOwn, kFrench);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.detail, "aucun texte de mail chargé - vérification ignorée");
  EXPECT_EQ(r.label, "Texte du lien/adresse vs cible réelle");

  m.body_text = "hello";
  r = check_link_mismatch(m, kOwn, kEnglish);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.detail, "no link text/address contradiction with the actual target or sender domain detected");

  m.body_text = "x@foreign.test";
  m.body_html = anchor("https://evil.test/", "PayPal") + anchor("https://evil.test/", "bank.example");
  r = check_link_mismatch(m, kOwn, kEnglish);
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(r.detail,
            "Link text names \"paypal\", but the link leads to \"evil.test\" (not a known paypal domain); "
            "Link text names the address \"bank.example\", but the link actually leads to \"evil.test\"; "
            "Mail text names the address \"x@foreign.test\", but sender domain is \"shop.example\"");
}
}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

// Every form in which the URL Standard reads an IP host, as an HTML link and
// written in the text, named as the browser opens it; a host name is no finding.
TEST(LinkMismatch, LinkToANumericHostInEveryForm) {
  struct Row {
    std::string url, opened;  // opened: empty for no finding
  };
  const std::vector<Row> rows = {
      {"http://203.0.113.77/login/paket", "203.0.113.77"},
      {"http://3405803853/login/paket", "203.0.113.77"},
      {"http://0xCB00714D/login/paket", "203.0.113.77"},
      {"http://0313.0000.0161.0115/login/paket", "203.0.113.77"},
      {"http://0xcb.0.0161.77/login/paket", "203.0.113.77"},      // mixed: hex, decimal, octal
      {"http://203.0.29005/login/paket", "203.0.113.77"},         // last part filling two bytes
      {"HTTPS://203.0.113.77.:8443/login", "203.0.113.77"},       // trailing dot, port
      {"http://[2001:DB8:0:0::7]/login", "[2001:db8::7]"},
      {"http://[::ffff:203.0.113.77]/login", "[::ffff:cb00:714d]"},
      {"http://[2001:db8::7]", "[2001:db8::7]"},                 // the bracket ends the address, not the sentence
      {"http://paket.example.com/login/paket", ""},
      {"http://0x.example.com/login", ""},                        // a number-like label, not the last
      {"http://203.0.113.77.example.com/", ""},
  };
  for (const Row& row : rows) {
    for (const bool html : {true, false}) {
      SCOPED_TRACE(row.url + (html ? " (HTML)" : " (text)"));
      MailMessage m{.from_address = "paket@versand.example.com"};
      if (html) {
        m.body_html = "<p>Ihr Paket: <a href=\"" + row.url + "\">Sendung verfolgen</a></p>";
        m.body_text = "Ihr Paket: Sendung verfolgen";
      } else {
        m.body_text = "Ihr Paket wartet: " + row.url + ", bitte bestätigen.";
      }
      const CheckReport r = check_link_mismatch(m, {}, kEnglish);
      if (row.opened.empty()) {
        EXPECT_TRUE(r.findings.empty()) << r.detail;
        continue;
      }
      ASSERT_EQ(r.findings.size(), 1u) << r.detail;
      EXPECT_EQ(r.findings[0].category, ThreatCategory::Phishing);
      EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.45f);
      EXPECT_EQ(r.detail, "Link leads to a bare IP address instead of a domain name: \"" + row.opened + "\"");
    }
  }
  // "//host" links are read as https; the first numeric link is the one named.
  const MailMessage two{.from_address = "a@b.example.com",
                        .body_html = std::string("<a href=\"//0x7f.1/a\">a</a> <a href=\"http://10.0.0.1/\">b</a>")};
  EXPECT_EQ(check_link_mismatch(two, {}, kGerman).detail,
            "Link führt zu einer nackten IP-Adresse statt zu einem Domainnamen: \"127.0.0.1\"");
}

}  // namespace
}  // namespace bjw
