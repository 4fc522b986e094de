// The block-list source test through the real system resolver, against
// dnsmasq in a private network namespace: scripts/dnsmasq-peer starts both
// and runs this binary inside (see that script for the test zones).
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/blocklist_commands.h"
#include "records/json.h"
#include "peer_required.h"
#include "private_namespace.h"
#include "storage/state.h"

namespace bjw {
namespace {

using Tag = BlocklistSourceKind::Tag;

TEST(BlocklistSourceTestPeer, VerdictsOfTheRealServer) {
  const char* inside = std::getenv("BJW_DNSMASQ_PEER");
  if (inside == nullptr || std::string_view(inside) != "1")
    BJW_PEER_UNAVAILABLE("needs dnsmasq in a private namespace: run scripts/dnsmasq-peer run <this binary>");
  std::string why;
  ASSERT_TRUE(test::in_private_namespace(why)) << "refusing to query: " << why;

  const std::string unreachable =
      "Nicht erreichbar (z. B. kein API-Key konfiguriert, oder - bei DNS-basierten Quellen wie Spamhaus DBL - dein "
      "DNS-Resolver ist ein oeffentlicher/weitergeleiteter Resolver, den solche Dienste fuer den kostenlosen Zugriff "
      "blockieren).";
  struct Row {
    Tag tag;
    std::string zone;
    bool reachable;
    std::string detail;
  };
  const std::string ip_untestable =
      "Nicht testbar - die Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede "
      "konforme IP-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.";
  const std::string domain_untestable =
      "Nicht testbar - der Testname TEST wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme "
      "Domain-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso.";
  const auto every_name = [](const std::string& code) {
    return "Nicht brauchbar - der Name INVALID wurde als gelistet gemeldet (Rückgabecode " + code +
           "), den laut RFC 5782 keine Liste führen darf - die Liste oder ein Wildcard-DNS meldet jeden Namen.";
  };
  const Row rows[] = {
      // iprbl.test lists 127.0.0.2 and not 127.0.0.1.
      {Tag::IpRbl, "iprbl.test", true,
       "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2)."},
      // A wildcard answers 127.0.0.1 as well: it would report every sender.
      {Tag::IpRbl, "wildcard.test", false,
       "Nicht brauchbar - die Adresse 127.0.0.1 wurde als gelistet gemeldet (Rückgabecode 127.0.0.2), die laut RFC 5782 "
       "keine IP-Liste führen darf - die Liste oder ein Wildcard-DNS meldet jede Adresse."},
      // A zone without the test point answers every address as not listed, as a dead one would.
      {Tag::IpRbl, "dnsbl.test", false, ip_untestable},
      {Tag::IpRbl, "gone.test", false, ip_untestable},
      {Tag::Dnsbl, "dnsbl.test", true, "Erreichbar - Testname TEST korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2)."},
      // A zone that does not list TEST answers every name as not listed, as a dead one would.
      {Tag::Dnsbl, "iprbl.test", false, domain_untestable},
      {Tag::Dnsbl, "listed.test", false, every_name("127.0.0.3")},
      {Tag::Dnsbl, "wildcard.test", false, every_name("127.0.0.2")},
      {Tag::Dnsbl, "refused.test", false, unreachable},
      {Tag::IpRbl, "refused.test", false, unreachable},
      // A parking DNS answers every name with a web server's address, which is no list's answer.
      {Tag::IpRbl, "parked.test", false, unreachable},
      {Tag::Dnsbl, "parked.test", false, unreachable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zone + " / " + std::string(blocklist_kind_tag(row.tag)));
    AppState state(AppStateInit{.blocklist_sources = {{"src", "Testliste", {row.tag, row.zone}, false}}});
    auto result = test_blocklist_source(state, "src");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->reachable, row.reachable);
    EXPECT_EQ(result->detail, row.detail);
  }
}

}  // namespace
}  // namespace bjw
