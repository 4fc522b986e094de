#include "heuristics/domain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "heuristics/brand_table.h"
#include "text/unicode.h"

namespace bjw {
namespace {

TEST(CheckDomain, Findings) {
  struct Row {
    std::string name;
    std::string address;
    std::vector<ThreatCategory> want;
    std::string detail;  // checked when not empty
  };
  const Row rows[] = {
      {"known domain", "service@paypal.com", {}, "Absenderdomain 'paypal.com': kein Lookalike- oder Unicode-Muster erkannt"},
      {"digit one for the letter l", "service@paypa1.com", {ThreatCategory::LookalikeDomain},
       "Absenderdomain 'paypa1.com' ähnelt bekannter Marke 'paypal.com'"},
      {"capitals are lowered first", "A@PAYPA1.COM", {ThreatCategory::LookalikeDomain}, ""},
      {"first known domain in list order wins", "x@amazon.dk", {ThreatCategory::LookalikeDomain},
       "Absenderdomain 'amazon.dk' ähnelt bekannter Marke 'amazon.de'"},
      {"another country ending", "x@otto.fr", {ThreatCategory::LookalikeDomain}, ""},
      {"brand's own country domain", "x@amazon.fr", {}, ""},
      // One edit only in a name long enough to be recognised; confusables by ICU's skeleton.
      {"one letter off a long name", "x@paypai.com", {ThreatCategory::LookalikeDomain}, ""},
      {"two letters off a short name", "x@uni.de", {}, ""},
      {"two letters off gmx.de", "x@hmi.de", {}, ""},
      {"two edits off t-online.de", "x@f1online.de", {}, ""},
      {"two edits off apple.com", "x@applix.com", {}, ""},
      {"cyrillic a in paypal.com", "x@p\xD0\xB0ypal.com",
       {ThreatCategory::LookalikeDomain, ThreatCategory::UnicodeDomain}, ""},
      {"brand's own domains", "x@gmx.at", {}, ""},
      {"brand's own domains", "x@ebay.at", {}, ""},
      {"sub-domain of a brand", "x@a.paypal.com", {}, ""},
      {"long front part", "x@mail.paypal.com", {}, ""},
      {"unrelated", "x@example.org", {}, ""},
      {"punycode in capitals", "x@XN--pypal-4ve.example", {ThreatCategory::UnicodeDomain},
       "Absenderdomain 'xn--pypal-4ve.example' enthält ein Punycode-Label (internationalisierte Domain)"},
      {"latin with one cyrillic letter", "x@p\xD0\xB0ypal.example", {ThreatCategory::UnicodeDomain},
       "Absenderdomain 'p\xD0\xB0ypal.example' mischt Schriftsysteme innerhalb eines Labels (möglicher "
       "Homoglyphen-Angriff)"},
      {"wholly cyrillic", "x@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.example", {}, ""},
      {"greek and latin", "x@\xCE\xB1lpha.example", {ThreatCategory::UnicodeDomain}, ""},
      {"lookalike and punycode", "x@xn--80a.paypal.de", {ThreatCategory::UnicodeDomain}, ""},
      {"empty domain", "x@", {}, "Absenderdomain '': kein Lookalike- oder Unicode-Muster erkannt"},
      {"punycode label far from every known domain", "x@xn--gmx.de", {ThreatCategory::UnicodeDomain}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.address);
    CheckReport report = check_domain(row.address, kGerman);
    EXPECT_TRUE(report.ran);
    std::vector<ThreatCategory> got;
    for (const ScanFinding& f : report.findings) got.push_back(f.category);
    EXPECT_EQ(got, row.want);
    if (!row.detail.empty()) {
      EXPECT_EQ(report.detail, row.detail);
    }
  }
}

TEST(CheckDomain, LookalikeAndLabelFindingJoinBothReasons) {
  CheckReport report = check_domain("x@p\xD0\xB0ypal.com", kEnglish);  // Cyrillic a: distance 1 and mixed scripts
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].category, ThreatCategory::LookalikeDomain);
  EXPECT_EQ(report.findings[0].confidence, 0.65f);
  EXPECT_EQ(report.findings[1].category, ThreatCategory::UnicodeDomain);
  EXPECT_EQ(report.findings[1].confidence, 0.7f);
  EXPECT_EQ(report.detail, report.findings[0].reason + "; " + report.findings[1].reason);
}

TEST(CheckDomain, NoAddress) {
  for (std::string_view address : {"", "no-at-sign"}) {
    CheckReport report = check_domain(address, kEnglish);
    EXPECT_FALSE(report.ran);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_EQ(report.detail, "no sender address with a domain present");
    EXPECT_EQ(report.label, "Sender domain");
  }
}

TEST(CheckDomain, HugeDomainIsCheap) {
  CheckReport report = check_domain("x@" + std::string(1 << 20, 'a') + ".de", kGerman);
  EXPECT_TRUE(report.findings.empty());
}

TEST(EditDistance, CodePoints) {
  EXPECT_EQ(edit_distance(U"", U""), 0u);
  EXPECT_EQ(edit_distance(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(edit_distance(U"paypal.com", U"paypa1.com"), 1u);
  EXPECT_EQ(edit_distance(code_points("p\xD0\xB0ypal.com"), U"paypal.com"), 1u);  // one character, two bytes
}

TEST(BrandOwnsDomain, Cases) {
  EXPECT_TRUE(brand_owns_domain("Deutsche Bank", "deutsche-bank.de"));
  EXPECT_TRUE(brand_owns_domain("deutsche bank", "online.db.com"));
  EXPECT_FALSE(brand_owns_domain("deutsche bank", "mydb.com"));
  EXPECT_FALSE(brand_owns_domain("no such brand", "paypal.com"));
  EXPECT_TRUE(brand_owns_domain("PAYPAL", "paypal.de"));
  EXPECT_FALSE(brand_owns_domain("paypal", "PAYPAL.DE"));  // callers pass the domain lowered
  EXPECT_EQ(brand_table()[53].name, "disney+");  // the German table keeps its order
  EXPECT_EQ(known_brand_domains()[23], "o2online.de");
}

// Each market's brands are in the table with their domains and source, and the
// checks use them: a French tax-office lookalike is no longer Vert 0.
TEST(BrandTable, EveryMarketHasItsTaxOfficePostAndBanks) {
  for (std::string_view market : {"de", "en", "fr", "es", "it"}) {
    int rows = 0;
    for (std::size_t i = 54; i < brand_table().size(); ++i) {
      const Brand& brand = brand_table()[i];
      if (brand.market != market) continue;
      ++rows;
      EXPECT_FALSE(brand.domains.empty()) << brand.name;
      EXPECT_FALSE(brand.source.empty()) << brand.name;
    }
    EXPECT_GE(rows, 6) << market;
  }
  EXPECT_TRUE(brand_owns_domain("impots.gouv", "impots.gouv.fr"));
  EXPECT_FALSE(brand_owns_domain("impots.gouv", "impots-gouv-fr.online"));
  EXPECT_TRUE(brand_owns_domain("poste italiane", "comunicazioni.poste.it"));
  EXPECT_TRUE(brand_owns_domain("agencia tributaria", "sede.agenciatributaria.gob.es"));
  EXPECT_TRUE(brand_owns_domain("royal mail", "royalmail.com"));
  const auto known = known_brand_domains();
  EXPECT_NE(std::find(known.begin(), known.end(), "laposte.fr"), known.end());
  EXPECT_EQ(check_domain("x@lapostee.fr", kFrench).findings.size(), 1u);
  EXPECT_EQ(check_domain("x@correos-es.com", kSpanish).findings.size(), 0u);
}

}  // namespace
}  // namespace bjw
