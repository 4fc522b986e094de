/*
 * Table-driven tests of check_blocklist, which takes the host after an address's last @, puts it
 * to the given blocklist checkers and folds their verdicts into one CheckReport. Two tests feed it
 * fake checkers with scripted verdicts and read back the names looked up through the asked vector.
 * The last one builds its checker with make_blocklist_checker instead.
 */
#include "heuristics/blocklist_check.h"

#include <gtest/gtest.h>

#include "fake_blocklist_checker.h"

namespace bjw {
namespace {

using SourceKind = SourceVerdict::Kind;


const SourceVerdict kListedVerdict{SourceKind::Listed, "Rückgabecode 127.0.0.2", ThreatCategory::Blocklisted};
const SourceVerdict kNotListed{SourceKind::NotListed, "", ThreatCategory::Blocklisted};
// A default-constructed verdict must mean unreachable; the rows below expect it to be reported as
// not checked.
const SourceVerdict kUnreachable{};

TEST(CheckBlocklist, LooksUpWhatFollowsTheLastAtWhenItIsAHostName) {
  struct Row {
    std::string address;
    std::string looked_up;  // empty: the no-domain report
  };
  const Row rows[] = {
      {"user@mail.example.com", "mail.example.com"},
      {"a@b@c.example", "c.example"},
      {"user@Example.COM", "Example.COM"},
      {"noat.example.com", ""},
      {"", ""},
      {"user@", ""},
      {"user@example.com>", ""},
      {"user@ example.com", ""},
      {"user@[192.0.2.1]", ""},
      {"user@evil.example\nx.test", ""},
      {"user@bücher.example", ""},
      {"user@" + std::string(300, 'a'), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    std::vector<std::string> asked;
    const CheckReport report = check_blocklist(row.address, FakeBlocklistChecker::list({{"Liste", kNotListed}}, asked), kGerman);
    EXPECT_EQ(report.id, "blocklist");
    EXPECT_EQ(report.label, "Blacklist-Abgleich");
    EXPECT_TRUE(report.findings.empty());
    if (row.looked_up.empty()) {
      EXPECT_FALSE(report.ran);
      EXPECT_EQ(report.detail, "keine Absenderadresse mit Domain vorhanden");
      // Without a usable host no source may be queried at all.
      EXPECT_TRUE(asked.empty());
    } else {
      EXPECT_TRUE(report.ran);
      EXPECT_EQ(report.detail, "Liste: nicht gelistet");
      EXPECT_EQ(asked, std::vector<std::string>{row.looked_up});
    }
  }
}

TEST(CheckBlocklist, OneLinePerSourceAndAFindingPerListing) {
  struct Row {
    std::string name;
    std::vector<std::pair<const char*, SourceVerdict>> sources;
    Lang lang;
    // True once at least one source gave an answer: unreachable plus not listed counts as run,
    // while two unreachable sources or an empty list do not.
    bool ran;
    std::string detail;
    // One entry per listed source, in source order. The verdict's own text is passed through
    // untranslated, so German wording appears in the French row.
    std::vector<std::string> reasons;
  };
  const Row rows[] = {
      {"none", {}, kGerman, false, "keine Blacklist-Quelle aktiviert", {}},
      {"none en", {}, kEnglish, false, "no blocklist source enabled", {}},
      {"listed and not",
       {{"Liste A", kListedVerdict}, {"Liste B", kNotListed}},
       kGerman,
       true,
       "Liste A: gelistet (Rückgabecode 127.0.0.2); Liste B: nicht gelistet",
       {"Liste A meldet: Rückgabecode 127.0.0.2"}},
      {"all unreachable",
       {{"A", kUnreachable}, {"B", kUnreachable}},
       kGerman,
       false,
       "A: nicht erreichbar/nicht geprüft; B: nicht erreichbar/nicht geprüft",
       {}},
      {"unreachable then not listed", {{"A", kUnreachable}, {"B", kNotListed}}, kEnglish, true,
       "A: not reachable/not checked; B: not listed", {}},
      {"two listings fr",
       {{"A", kListedVerdict}, {"B", {SourceKind::Listed, "Code de retour 127.0.1.4", ThreatCategory::Blocklisted}}},
       kFrench,
       true,
       "A : listé (Rückgabecode 127.0.0.2); B : listé (Code de retour 127.0.1.4)",
       {"A signale : Rückgabecode 127.0.0.2", "B signale : Code de retour 127.0.1.4"}},
      {"es", {{"A", kListedVerdict}, {"B", kUnreachable}}, kSpanish, true,
       "A: listado (Rückgabecode 127.0.0.2); B: no accesible/no verificado", {"A informa: Rückgabecode 127.0.0.2"}},
      {"it", {{"A", kNotListed}}, kItalian, true, "A: non elencato", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> asked;
    const BlocklistCheckers list = FakeBlocklistChecker::list(row.sources, asked);
    const CheckReport report = check_blocklist("x@example.com", list, row.lang);
    EXPECT_EQ(report.ran, row.ran);
    EXPECT_EQ(report.detail, row.detail);
    // ASSERT stops here on a size mismatch, since the loop indexes findings by the expected count.
    ASSERT_EQ(report.findings.size(), row.reasons.size());
    for (std::size_t i = 0; i < row.reasons.size(); ++i) {
      EXPECT_EQ(report.findings[i].category, ThreatCategory::Blocklisted);
      EXPECT_EQ(report.findings[i].confidence, 0.8f);
      EXPECT_EQ(report.findings[i].reason, row.reasons[i]);
      EXPECT_EQ(report.findings[i].stage, FindingStage::Heuristic);
    }
    // A listing does not end the search: "listed and not" still expects two lookups.
    EXPECT_EQ(asked.size(), row.sources.size());
  }
}

// The report names the source "abuse.ch", not the configured "Abuse", and ran stays false because
// this only source gives no answer.
TEST(CheckBlocklist, AbuseChEntryNeverCountsAsRun) {
  BlocklistCheckers list;
  list.push_back(make_blocklist_checker({"a", "Abuse", {BlocklistSourceKind::Tag::AbuseCh, ""}, true}));
  const CheckReport report = check_blocklist("x@example.com", list, kGerman);
  EXPECT_FALSE(report.ran);
  EXPECT_EQ(report.detail, "abuse.ch: nicht erreichbar/nicht geprüft");
}

}  // namespace
}  // namespace bjw
