#include "records/settings.h"

namespace bjw {

std::vector<BlocklistSourceDto> default_blocklist_sources() {
  using Tag = BlocklistSourceKind::Tag;
  return {
      {"spamcop-bl", "SpamCop BL", {Tag::IpRbl, "bl.spamcop.net"}, true},
      {"spamhaus-dbl", "Spamhaus DBL", {Tag::Dnsbl, "dbl.spamhaus.org"}, false},
      {"surbl", "SURBL", {Tag::Dnsbl, "multi.surbl.org"}, false},
      {"abuse-ch", "abuse.ch", {Tag::AbuseCh, ""}, false},
  };
}

}  // namespace bjw
