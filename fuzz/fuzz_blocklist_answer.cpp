// A block list's DNS answer turned into a verdict, as a configured source's
// check asks for it: the first input byte picks the answer's kind, the
// language and the list kind (domain or IP list), the next four the address,
// the rest the checked domain or address in front of the zone. The resolver
// gives that answer; the check builds the host name, looks it up and reads
// the answer. Only a 127.x.y.z answer outside 127.255.255.0/24 is listed,
// with a reason in valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "heuristics/blocklist_checker.h"
#include "runtime/clock.h"
#include "text/unicode.h"

namespace {

using namespace bjw;

class AnswerResolver final : public HostResolver {
 public:
  explicit AnswerResolver(LookupAnswer answer) : answer_(answer) {}
  LookupAnswer resolve(const std::string&) override { return answer_; }

 private:
  LookupAnswer answer_;
};

void require(bool ok) {
  if (!ok) std::abort();
}

void require_sound(const LookupAnswer& answer, const SourceVerdict& verdict) {
  const bool listed_form = answer.kind == LookupAnswer::Kind::Address && answer.address[0] == 127 &&
                           !(answer.address[1] == 255 && answer.address[2] == 255);
  if (verdict.kind != SourceVerdict::Kind::Listed) return;
  require(listed_form && !verdict.reason.empty() && is_valid_utf8(verdict.reason) && verdict.reason_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LookupAnswer answer{static_cast<LookupAnswer::Kind>(data[0] % 4), {data[1], data[2], data[3], data[4]}};
  const Lang lang = static_cast<Lang>((data[0] >> 2) % 5);
  const bool ip_list = (data[0] & 0x80) != 0;
  const std::string_view query(reinterpret_cast<const char*>(data) + 5, size - 5);

  const SourceVerdict direct = interpret_lookup_answer(answer, lang);
  require_sound(answer, direct);
  const bool listed_form = answer.kind == LookupAnswer::Kind::Address && answer.address[0] == 127 &&
                           !(answer.address[1] == 255 && answer.address[2] == 255);
  require(listed_form == (direct.kind == SourceVerdict::Kind::Listed));

  const BlocklistSourceDto source{"fuzz", "Fuzz-Liste",
                                  {ip_list ? BlocklistSourceKind::Tag::IpRbl : BlocklistSourceKind::Tag::Dnsbl,
                                   ip_list ? "zen.example.org" : "dbl.example.org"},
                                  true};
  std::shared_ptr<DnsblLookup> lookup =
      DnsblLookup::create(std::make_shared<AnswerResolver>(answer), std::make_shared<FakeClock>());
  std::unique_ptr<BlocklistChecker> checker = make_blocklist_checker(source, lookup);
  require_sound(answer, checker->check(query, lang));
  // The look-up's thread holds the state until it has ended; the input ends
  // after it, or the leak check would find the thread's answer channel.
  const std::weak_ptr<DnsblLookup> alive = lookup;
  checker.reset();
  lookup.reset();
  while (!alive.expired()) std::this_thread::yield();
  return 0;
}
