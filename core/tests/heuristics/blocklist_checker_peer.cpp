// The block-list engine through the real system resolver, against dnsmasq in a
// private network namespace: scripts/dnsmasq-peer starts both and runs this
// binary inside (see that script for the test zones).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "heuristics/blocklist_check.h"
#include "heuristics/blocklist_checker.h"
#include "heuristics/sender_ip_reputation.h"
#include "peer_required.h"
#include "private_namespace.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
using Kind = LookupAnswer::Kind;
using Verdict = SourceVerdict::Kind;
using Tag = BlocklistSourceKind::Tag;

class DnsmasqPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* inside = std::getenv("BJW_DNSMASQ_PEER");
    if (inside == nullptr || std::string_view(inside) != "1")
      BJW_PEER_UNAVAILABLE("needs dnsmasq in a private namespace: run scripts/dnsmasq-peer run <this binary>");
    std::string why;
    ASSERT_TRUE(test::in_private_namespace(why)) << "refusing to query: " << why;
  }
};

BlocklistSourceDto source(Tag tag, std::string zone) { return {"id", "Testliste", {tag, std::move(zone)}, true}; }

TEST_F(DnsmasqPeer, SystemResolverTellsMissingNamesFromOtherFailures) {
  struct Row {
    std::string host;
    LookupAnswer answer;
  };
  const Row rows[] = {
      {"listed.example.com.dnsbl.test", {Kind::Address, {127, 0, 0, 2}}},
      {"code.example.com.dnsbl.test", {Kind::Address, {127, 0, 1, 4}}},
      {"v6only.example.com.dnsbl.test", {Kind::NoIpv4Address, {}}},
      {"nothere.example.com.dnsbl.test", {Kind::HostNotFound, {}}},
      // The server answers REFUSED.
      {"name.refused.test", {Kind::Unavailable, {}}},
  };
  const auto resolver = make_system_resolver();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(resolver->resolve(row.host), row.answer);
  }
}

TEST_F(DnsmasqPeer, ProcessCheckersGiveVerdictsOfTheRealServer) {
  struct Row {
    Tag tag;
    std::string zone;
    std::string query;
    Lang lang;
    SourceVerdict verdict;
  };
  const Row rows[] = {
      {Tag::Dnsbl, "dnsbl.test", "listed.example.com", kGerman,
       {Verdict::Listed, "Rückgabecode 127.0.0.2", ThreatCategory::Blocklisted}},
      {Tag::Dnsbl, "dnsbl.test", "code.example.com", kEnglish,
       {Verdict::Listed, "Return code 127.0.1.4", ThreatCategory::Blocklisted}},
      {Tag::Dnsbl, "dnsbl.test", "quota.example.com", kGerman, {Verdict::Unreachable}},
      {Tag::Dnsbl, "dnsbl.test", "v6only.example.com", kGerman, {Verdict::NotListed}},
      {Tag::Dnsbl, "dnsbl.test", "clean.example.com", kGerman, {Verdict::NotListed}},
      {Tag::Dnsbl, "dnsbl.test.", "listed.example.com", kGerman,
       {Verdict::Listed, "Rückgabecode 127.0.0.2", ThreatCategory::Blocklisted}},
      {Tag::IpRbl, "iprbl.test", "198.18.0.1", kGerman,
       {Verdict::Listed, "Rückgabecode 127.0.0.2", ThreatCategory::Blocklisted}},
      {Tag::IpRbl, "iprbl.test", "198.18.0.2", kGerman, {Verdict::NotListed}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query + " in " + row.zone);
    const SourceVerdict v = make_blocklist_checker(source(row.tag, row.zone))->check(row.query, row.lang);
    EXPECT_EQ(v.kind, row.verdict.kind);
    EXPECT_EQ(v.reason, row.verdict.reason);
    EXPECT_EQ(v.category, row.verdict.category);
  }
}

TEST_F(DnsmasqPeer, ChecksReportWhatTheListsAnswer) {
  BlocklistCheckers domain_lists;
  domain_lists.push_back(make_blocklist_checker({"d", "DBL", {Tag::Dnsbl, "dnsbl.test"}, true}));
  domain_lists.push_back(make_blocklist_checker({"a", "Abuse", {Tag::AbuseCh, ""}, true}));
  const CheckReport domain = check_blocklist("news@listed.example.com", domain_lists, kGerman);
  EXPECT_TRUE(domain.ran);
  EXPECT_EQ(domain.detail, "DBL: gelistet (Rückgabecode 127.0.0.2); abuse.ch: nicht erreichbar/nicht geprüft");
  ASSERT_EQ(domain.findings.size(), 1u);
  EXPECT_EQ(domain.findings[0].reason, "DBL meldet: Rückgabecode 127.0.0.2");

  BlocklistCheckers ip_lists;
  ip_lists.push_back(make_blocklist_checker({"i", "RBL", {Tag::IpRbl, "iprbl.test"}, true}));
  const CheckReport ip = check_sender_ip_reputation(
      {{"Received", "from mx.example.net (mx.example.net [198.18.0.1]) by mail.local [10.0.0.2]"}}, ip_lists,
      kEnglish);
  EXPECT_TRUE(ip.ran);
  EXPECT_EQ(ip.detail, "checked sender IP: 198.18.0.1; RBL: listed (Return code 127.0.0.2)");
  ASSERT_EQ(ip.findings.size(), 1u);
  EXPECT_EQ(ip.findings[0].reason, "RBL reports sender IP 198.18.0.1: Return code 127.0.0.2");
}

// A UDP socket on the address to which dnsmasq forwards blackhole.test: it takes
// the queries and never answers.
class BlackHole {
 public:
  BlackHole() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5300);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~BlackHole() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(DnsmasqPeer, SilentServerTimesOutAndThreeTimeOutsSuspend) {
  BlackHole hole;
  ASSERT_TRUE(hole.bound());
  const auto lookup = DnsblLookup::create(make_system_resolver(), real_clock(), 1s);
  for (const char* host : {"a.blackhole.test", "b.blackhole.test", "c.blackhole.test"}) {
    SCOPED_TRACE(host);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup->lookup(host).kind, Kind::Unavailable);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);  // waited for the answer, then gave up
  }
  EXPECT_EQ(lookup->in_flight(), 3u);  // the resolver threads are still waiting on the server
  // Suspended: a name the server would answer is not asked.
  EXPECT_EQ(lookup->lookup("listed.example.com.dnsbl.test").kind, Kind::Unavailable);
}

}  // namespace
}  // namespace bjw
