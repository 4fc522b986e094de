#include "heuristics/shared_mail_domains.h"
#include "heuristics/common_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace bjw {
namespace {

TEST(SharedMailDomains, TheDomainAndItsSubDomainsOnly) {
  for (std::string_view shared : {"gmail.com", "mail.gmx.net", "web.de", "orange.fr", "libero.it", "telefonica.net",
                                  "btinternet.com", "bluewin.ch", "tutanota.com", "mx.kabelmail.de"})
    EXPECT_TRUE(is_shared_mail_domain(shared)) << shared;
  for (std::string_view own : {"com", "", ".", "evilgmail.com", "gmail.com.evil.example", "shop.example", "co.uk",
                               "paypal.com", "amazon.de", "sparkasse.de", "dhl.de"})
    EXPECT_FALSE(is_shared_mail_domain(own)) << own;
}

// The list is the pinned package's, whole; ours holds only what it lacks.
TEST(SharedMailDomains, ThePackagesListAndOursBeside) {
  const auto package = package_shared_mail_domains();
  EXPECT_EQ(package.size(), 14125u);
  for (std::string_view member : {"hotmail.be", "skynet.be", "live.ca", "yandex.ru", "qq.com", "163.com", "naver.com",
                                  "seznam.cz", "outlook.at", "yahoo.ca", "mail.ru", "gmail.com", "googlemail.com"}) {
    EXPECT_TRUE(std::binary_search(package.begin(), package.end(), member)) << member;
    EXPECT_TRUE(is_shared_mail_domain(member)) << member;
  }
  for (const auto list : {package, own_shared_mail_domains()}) {
    EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end());
    for (std::string_view domain : list)
      EXPECT_EQ(domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string_view::npos) << domain;
  }
  for (std::string_view own : own_shared_mail_domains())
    EXPECT_FALSE(std::binary_search(package.begin(), package.end(), own)) << own << " is in the package";
}

TEST(CommonWords, FunctionWordsOfTheFiveLanguagesButNoBrands) {
  for (std::string_view word : {"ihr", "Ihre", "und", "UNSER", "für", "your", "team", "votre", "équipe", "nuestra",
                                "della", "cliente"})
    EXPECT_TRUE(is_common_word(word)) << word;
  for (std::string_view name : {"paypal", "post", "sparkasse", "wise", "otto", "amazon", "ihrshop", ""})
    EXPECT_FALSE(is_common_word(name)) << name;
}

}  // namespace
}  // namespace bjw
