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
  const Row rows[] = {
      {Tag::IpRbl, "iprbl.test", true,
       "Erreichbar - Standard-Testadresse 127.0.0.2 korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2)."},
      {Tag::IpRbl, "dnsbl.test", true,
       "Erreichbar - Achtung: die Standard-Testadresse 127.0.0.2 wurde NICHT als gelistet gemeldet, obwohl das laut "
       "RFC 5782 für jede konforme IP-Liste erwartet wird - evtl. eine veraltete/falsche Zone."},
      {Tag::Dnsbl, "dnsbl.test", true, "Erreichbar - Testname TEST korrekt als gelistet gemeldet (Rückgabecode 127.0.0.2)."},
      // A zone that does not list TEST answers every name as not listed, as a dead one would.
      {Tag::Dnsbl, "iprbl.test", false,
       "Nicht testbar - der Testname TEST wurde NICHT als gelistet gemeldet, obwohl das laut RFC 5782 jede konforme "
       "Domain-Liste tut; eine tote, gesperrte oder falsche Zone antwortet genauso."},
      {Tag::Dnsbl, "listed.test", true,
       "Erreichbar - Achtung: der Name INVALID wurde als gelistet gemeldet (Rückgabecode 127.0.0.3), den laut RFC 5782 "
       "keine Liste führen darf - die Liste meldet jeden Namen."},
      {Tag::Dnsbl, "refused.test", false, unreachable},
      {Tag::IpRbl, "refused.test", false, unreachable},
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
