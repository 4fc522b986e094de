#include "heuristics/shared_mail_domains.h"
#include "heuristics/common_words.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bjw {
namespace {

TEST(SharedMailDomains, TheDomainAndItsSubDomainsOnly) {
  for (std::string_view shared : {"gmail.com", "mail.gmx.net", "web.de", "orange.fr", "libero.it", "telefonica.net",
                                  "btinternet.com", "bluewin.ch"})
    EXPECT_TRUE(is_shared_mail_domain(shared)) << shared;
  for (std::string_view own : {"com", "", "evilgmail.com", "gmail.com.evil.example", "shop.example", "co.uk"})
    EXPECT_FALSE(is_shared_mail_domain(own)) << own;
  for (std::string_view domain : shared_mail_domains()) {
    EXPECT_EQ(std::count(shared_mail_domains().begin(), shared_mail_domains().end(), domain), 1) << domain;
    EXPECT_EQ(domain.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ "), std::string_view::npos) << domain;
  }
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
