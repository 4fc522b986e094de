#include "heuristics/sender_ip_reputation.h"

#include <gtest/gtest.h>

#include "fake_blocklist_checker.h"
#include "heuristics/check_ids.h"

namespace bjw {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using SourceKind = SourceVerdict::Kind;

Headers received(std::initializer_list<const char*> values) {
  Headers h{{"From", "a@b.example [9.9.9.9]"}};
  for (const char* v : values) h.emplace_back("Received", v);
  return h;
}

std::string shown(const std::optional<Ipv4>& ip) { return ip ? format_dotted_quad(*ip) : "none"; }

TEST(FirstExternalReceivedIp, LastOutsideAddressOfTheFirstReceivedHeaderThatHasOne) {
  struct Row {
    std::string name;
    Headers headers;
    std::string ip;
  };
  const Row rows[] = {
      {"private, documentation, then outside",
       received({"from a [10.0.0.5] by b", "from c [203.0.113.9] via [198.51.100.7]", "from d [198.18.0.1]"}),
       "198.18.0.1"},
      {"last outside of one header", received({"[192.0.2.1] [1.2.3.4] [5.6.7.8]"}), "5.6.7.8"},
      {"newest header wins", received({"from x [1.2.3.4]", "from y [5.6.7.8]"}), "1.2.3.4"},
      {"inside address keeps the candidate", received({"[1.2.3.4] [10.1.1.1]"}), "1.2.3.4"},
      {"IPv6 literal and leading zero passed over",
       received({"from x [IPv6:2001:db8::1] [001.2.3.4] [ 1.2.3.4]", "from y [8.8.4.4]"}), "8.8.4.4"},
      {"host names and bare addresses do not count", received({"from mx.example (1.2.3.4) by [mx]"}), "none"},
      {"unclosed bracket ends that header", received({"from x [1.2.3.4", "by y [5.6.7.8]"}), "5.6.7.8"},
      {"nested bracket", received({"[[1.2.3.4]"}), "none"},
      {"empty brackets then address", received({"[] [4.3.2.1]"}), "4.3.2.1"},
      {"header name in capitals", {{"RECEIVED", "[4.4.4.4]"}}, "4.4.4.4"},
      {"other header names", {{"X-Received", "[4.4.4.4]"}, {"Received ", "[5.5.5.5]"}}, "none"},
      {"no headers", {}, "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(first_external_received_ip(row.headers)), row.ip);
  }
}

TEST(FirstExternalReceivedIp, RangesThatNeverCountAsOutside) {
  struct Row {
    const char* ip;
    bool outside;
  };
  const Row rows[] = {
      {"9.255.255.255", true},   {"10.0.0.0", false},        {"11.0.0.0", true},
      {"172.15.255.255", true},  {"172.16.0.0", false},      {"172.31.255.255", false},
      {"172.32.0.0", true},      {"192.167.255.255", true},  {"192.168.0.1", false},
      {"192.169.0.0", true},     {"126.255.255.255", true},  {"127.0.0.1", false},
      {"127.255.255.255", false}, {"128.0.0.0", true},       {"169.253.255.255", true},
      {"169.254.0.1", false},    {"169.255.0.0", true},      {"0.0.0.0", false},
      {"0.0.0.1", true},         {"0.255.255.255", true},    {"255.255.255.255", false},
      {"255.255.255.254", true}, {"240.0.0.1", true},        {"223.255.255.255", true},
      {"224.0.0.0", false},      {"239.255.255.255", false}, {"192.0.2.0", false},
      {"192.0.2.255", false},    {"192.0.3.0", true},        {"192.0.1.255", true},
      {"198.51.100.1", false},   {"198.51.101.1", true},     {"203.0.113.1", false},
      {"203.0.114.1", true},     {"100.64.0.1", true},       {"198.18.0.1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ip);
    const std::string value = std::string("from x [") + row.ip + "]";
    EXPECT_EQ(first_external_received_ip({{"Received", value}}).has_value(), row.outside);
  }
}


TEST(CheckSenderIpReputation, ReportNamesTheIpAndEverySource) {
  const SourceVerdict listed{SourceKind::Listed, "Rückgabecode 127.0.0.2", ThreatCategory::Blocklisted};
  const SourceVerdict not_listed{SourceKind::NotListed, "", ThreatCategory::Blocklisted};
  struct Row {
    std::string name;
    Headers headers;
    std::vector<std::pair<const char*, SourceVerdict>> sources;
    Lang lang;
    bool ran;
    std::string detail;
    std::string reason;  // of the one finding, empty for none
  };
  const Row rows[] = {
      {"no outside ip", received({"[10.0.0.1]"}), {{"RBL", listed}}, kGerman, false,
       "keine externe Absender-IP in den Received-Headern gefunden", ""},
      {"no outside ip, no list", received({}), {}, kEnglish, false,
       "no external sender IP found in the Received headers", ""},
      {"no list", received({"[198.18.0.1]"}), {}, kGerman, false,
       "geprüfte Absender-IP: 198.18.0.1; keine IP-RBL-Quelle aktiviert", ""},
      {"listed and not", received({"[198.18.0.1]"}), {{"RBL", listed}, {"Other", not_listed}}, kGerman, true,
       "geprüfte Absender-IP: 198.18.0.1; RBL: gelistet (Rückgabecode 127.0.0.2); Other: nicht gelistet",
       "RBL meldet Absender-IP 198.18.0.1: Rückgabecode 127.0.0.2"},
      {"unreachable", received({"[198.18.0.1]"}), {{"RBL", {}}}, kEnglish, false,
       "checked sender IP: 198.18.0.1; RBL: not reachable/not checked", ""},
      {"fr", received({"[198.18.0.1]"}), {{"RBL", listed}}, kFrench, true,
       "IP de l'expéditeur vérifiée : 198.18.0.1; RBL : listé (Rückgabecode 127.0.0.2)",
       "RBL signale l'IP de l'expéditeur 198.18.0.1 : Rückgabecode 127.0.0.2"},
      {"es", received({"[198.18.0.1]"}), {{"RBL", listed}}, kSpanish, true,
       "IP del remitente verificada: 198.18.0.1; RBL: listado (Rückgabecode 127.0.0.2)",
       "RBL informa la IP del remitente 198.18.0.1: Rückgabecode 127.0.0.2"},
      {"it", received({"[198.18.0.1]"}), {{"RBL", listed}}, kItalian, true,
       "IP mittente controllato: 198.18.0.1; RBL: elencato (Rückgabecode 127.0.0.2)",
       "RBL segnala l'IP mittente 198.18.0.1: Rückgabecode 127.0.0.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> asked;
    const BlocklistCheckers list = FakeBlocklistChecker::list(row.sources, asked);
    const CheckReport report = check_sender_ip_reputation(row.headers, list, row.lang);
    EXPECT_EQ(report.id, "sender_ip_reputation");
    EXPECT_EQ(report.label, check_label("sender_ip_reputation", row.lang));
    EXPECT_EQ(report.ran, row.ran);
    EXPECT_EQ(report.detail, row.detail);
    if (row.reason.empty()) {
      EXPECT_TRUE(report.findings.empty());
    } else {
      ASSERT_EQ(report.findings.size(), 1u);
      EXPECT_EQ(report.findings[0].category, ThreatCategory::Blocklisted);
      EXPECT_EQ(report.findings[0].confidence, 0.8f);
      EXPECT_EQ(report.findings[0].reason, row.reason);
    }
    const bool asks = row.detail.find("198.18.0.1") != std::string::npos;
    EXPECT_EQ(asked, std::vector<std::string>(asks ? row.sources.size() : 0, "198.18.0.1"));
  }
}

}  // namespace
}  // namespace bjw
