#include "heuristics/claimed_identities.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

using List = std::vector<std::string>;

TEST(ClaimedIdentities, BrandsWhereTheSenderStandsAsThem) {
  struct Row {
    std::optional<std::string> name;
    std::string subject, body;
    List expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "", "Your PayPal account", {"paypal"}},
      // A sign-off naming a brand is that brand, the possessive no part of it.
      {std::nullopt, "", "Mit freundlichen Grüßen, Ihr PayPal-Team", {"paypal"}},
      {std::nullopt, "", "Mit freundlichen Grüßen\n\nDeutsche Bank AG\nTaunusanlage 12", {"deutsche bank"}},
      {std::nullopt, "", "Cordialement,\nLa Banque Postale", {"la banque postale"}},
      {std::nullopt, "", "Ihr Beispiel-Team", {}},
      {std::nullopt, "", "Ihr Beispiel-Konto wird gesperrt", {"beispiel"}},
      {std::nullopt, "", "The SpamAssassin Team, USB support", {}},
      {std::nullopt, "", "Lieber Kunde, hier ist Ihre Rechnung", {}},
      {std::nullopt, "", "Sehr geehrter Kunde", {}},
      {std::nullopt, "", "Guten Tag Max Mustermann Kunde", {}},
      {std::nullopt, "", "your O2 account", {"o2"}},
      {std::nullopt, "", "Ihre Sparkasse Konto-Info", {"sparkasse"}},
      {std::nullopt, "", "Dear Prime member, dear Gold customer", {"prime", "gold"}},
      {std::string("Netflix Support"), "Zahlung per Klarna", "Hallo", {"netflix"}},
      {std::string("PayPal"), "", "Hallo", {"paypal"}},
      {std::nullopt, "", "your Acme account and YOUR ACME account", {"acme"}},
      // A brand the text only mentions claims nothing, nor one inside a longer word.
      {std::nullopt, "Microsoft patches Word", "Works with Apple Mail and Google Docs; UPS and Wise are common words",
       {}},
      {std::nullopt, "", "Yahoo! Groups Sponsor", {}},
      {std::nullopt, "", "otherwise", {}},
      {std::nullopt, "", "from top to bottom", {}},
      {std::nullopt, "", "setups, upstream, 2ups, Lotto", {}},
      {std::nullopt, "", "o2online", {}},
      {std::nullopt, "", "UPS", {}},
      {std::nullopt, "", "Ihr UPS-Team", {"ups"}},
      {std::nullopt, "", "PayPal: (Amazon)", {}},
      {std::nullopt, "", "t-online.de", {}},
      {std::nullopt, "Groups", "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(extract_claimed_identities(row.name, row.subject, row.body), row.expected);
  }
}

}  // namespace
}  // namespace bjw
