#include "heuristics/claimed_identities.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

using List = std::vector<std::string>;

TEST(ClaimedIdentities, BrandsFirstThenIdentityPhrases) {
  struct Row {
    std::optional<std::string> name;
    std::string subject, body;
    List expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "", "Your PayPal account", {"paypal"}},
      {std::nullopt, "", "Mit freundlichen Grüßen, Ihr PayPal-Team", {"paypal", "ihr paypal"}},
      {std::nullopt, "", "Ihr Beispiel-Team", {"ihr beispiel"}},
      {std::nullopt, "", "Lieber Kunde, hier ist Ihre Rechnung", {"lieber"}},
      {std::nullopt, "", "Sehr geehrter Kunde", {}},
      {std::nullopt, "", "Guten Tag Max Mustermann Kunde", {"max mustermann"}},
      {std::nullopt, "", "your O2 account", {"o2"}},
      {std::nullopt, "", "Ihre Sparkasse Konto-Info", {"sparkasse"}},
      {std::nullopt, "", "Dear Prime member, dear Gold customer", {"prime", "gold"}},
      {std::string("Netflix Support"), "Zahlung per Klarna", "Hallo", {"netflix", "klarna"}},
      {std::nullopt, "", "Acme Support and ACME support", {"acme"}},
      // A brand name counts only as a word of its own, never inside a longer word.
      {std::nullopt, "", "Yahoo! Groups Sponsor", {}},
      {std::nullopt, "", "otherwise", {}},
      {std::nullopt, "", "from top to bottom", {}},
      {std::nullopt, "", "setups, upstream, 2ups, Lotto", {}},
      {std::nullopt, "", "o2online", {}},
      {std::nullopt, "", "UPS", {"ups"}},
      {std::nullopt, "", "Ihr UPS-Team", {"ups", "ihr ups"}},
      {std::nullopt, "", "PayPal: (Amazon)", {"paypal", "amazon"}},
      {std::nullopt, "", "t-online.de", {"t-online"}},
      {std::nullopt, "", "Disney+? Deutsche Bank.", {"deutsche bank", "disney+"}},
      {std::nullopt, "Groups", "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(extract_claimed_identities(row.name, row.subject, row.body), row.expected);
  }
}

}  // namespace
}  // namespace bjw
