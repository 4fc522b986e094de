// Learning a sender's domain as harmless and saving the findings list, on a
// temporary configuration folder with a fake data key.
#include <gtest/gtest.h>

#include <limits>

#include "scan_test_support.h"
#include "stage2/learning.h"
#include "storage/list_files.h"

namespace bjw {
namespace {

using test::LogCapture;
using test::ScanHarness;

CheckReport report(std::string id, std::string label, std::vector<ThreatCategory> categories) {
  CheckReport r{.id = std::move(id), .label = std::move(label), .ran = true, .detail = "", .findings = {}};
  for (ThreatCategory c : categories) r.findings.push_back({c, 0.4f, "Grund", FindingStage::Heuristic});
  return r;
}

FindingRecord record_with(std::string subject, std::vector<CheckReport> checks) {
  FindingRecord r;
  r.subject = std::move(subject);
  for (CheckReport& c : checks) {
    for (const ScanFinding& f : c.findings) r.result.findings.push_back(f);
    r.result.checks.push_back(std::move(c));
  }
  return r;
}

LearnedCleanEntry clean_entry(std::string domain, ConfirmationSource by, std::uint32_t count,
                              std::vector<std::string> overturned = {}) {
  return LearnedCleanEntry{std::move(domain), "alt", by, 5, "alter Betreff", std::move(overturned), count};
}

TEST(LearnCleanSender, TwoLiftsOfOneDomainMakeOneEntryAtTheEnd) {
  ScanHarness h{{}};
  h.state->learned_clean.set({clean_entry("other.org", ConfirmationSource::Ai, 1)});
  const FindingRecord first = record_with("Rechnung", {report("content_signals", "Inhalt", {ThreatCategory::Phishing}),
                                                      report("domain", "Domain", {}),
                                                      report("body_signals", "Text", {ThreatCategory::FakeInvoice,
                                                                                     ThreatCategory::Phishing})});
  auto feedback = learn_clean_sender(*h.app, "Anna@Shop.EXAMPLE", "harmlos", first, ConfirmationSource::Ai);
  ASSERT_TRUE(feedback);
  EXPECT_EQ(*feedback, (LearnFeedbackDto{"clean", "shop.example", {"content_signals", "body_signals"}, "anna@shop.example", false, "domain"}));
  const FindingRecord second =
      record_with("Versand", {report("reply_to_mismatch", "Antwort", {ThreatCategory::CeoFraud})});
  learn_clean_sender(*h.app, "bob@shop.example", "bekannt", second, ConfirmationSource::Ai);

  const std::vector<LearnedCleanEntry> expected = {
      clean_entry("other.org", ConfirmationSource::Ai, 1),
      {"shop.example", "bekannt", ConfirmationSource::Ai, h.clock->unix_now(), "Versand",
       {"CeoFraud", "Phishing", "FakeInvoice"}, 2}};
  EXPECT_EQ(h.state->learned_clean.copy(), expected);
  EXPECT_EQ(load_learned_clean_list(h.storage), expected);
}

TEST(LearnCleanSender, MergeRulesTable) {
  struct Row {
    const char* name;
    std::vector<LearnedCleanEntry> before;
    std::string sender;
    std::vector<LearnedCleanEntry> after;  // reason "neu", subject "S", no categories, now
  };
  const std::uint64_t now = 1'700'000'000;
  const auto learned = [&](std::string domain, ConfirmationSource by, std::uint32_t count,
                           std::vector<std::string> overturned = {}) {
    return LearnedCleanEntry{std::move(domain), "neu", by, now, "S", std::move(overturned), count};
  };
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Row> rows = {
      {"a user's confirmation stays User, count + 1", {clean_entry("a.de", ConfirmationSource::User, 3, {"Phishing"})},
       "x@a.de", {learned("a.de", ConfirmationSource::User, 4, {"Phishing"})}},
      {"the count saturates", {clean_entry("a.de", ConfirmationSource::Ai, max)}, "x@a.de",
       {learned("a.de", ConfirmationSource::Ai, max)}},
      {"every entry of the domain in any case goes, the rest keeps its order",
       {clean_entry("A.de", ConfirmationSource::Ai, 2), clean_entry("b.de", ConfirmationSource::Ai, 1),
        clean_entry("a.DE", ConfirmationSource::User, 9)},
       "x@a.de", {clean_entry("b.de", ConfirmationSource::Ai, 1), learned("a.de", ConfirmationSource::Ai, 3)}},
      {"a sub-domain is a domain of its own", {clean_entry("a.de", ConfirmationSource::Ai, 1)}, "x@mail.a.de",
       {clean_entry("a.de", ConfirmationSource::Ai, 1), learned("mail.a.de", ConfirmationSource::Ai, 1)}},
      {"an address without @ is learned whole, lower-cased", {}, "Kontakt.Example.ORG",
       {learned("kontakt.example.org", ConfirmationSource::Ai, 1)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanHarness h{{}};
    h.state->learned_clean.set(row.before);
    ASSERT_TRUE(learn_clean_sender(*h.app, row.sender, "neu", record_with("S", {}), ConfirmationSource::Ai));
    EXPECT_EQ(h.state->learned_clean.copy(), row.after);
  }
}

TEST(LearnCleanSender, EmptyDomainLearnsAndWritesNothing) {
  ScanHarness h{{}};
  EXPECT_EQ(learn_clean_sender(*h.app, "anna@", "neu", record_with("S", {}), ConfirmationSource::Ai), std::nullopt);
  EXPECT_TRUE(h.state->learned_clean.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "learned_clean.dat"));
}

TEST(LearnCleanSender, UnwritableFileWarnsAndKeepsTheEntry) {
  ScanHarness h{{}};
  h.storage.hold_file(h.tmp.path() / "learned_clean.dat");
  LogCapture commands("commands");
  EXPECT_TRUE(learn_clean_sender(*h.app, "a@b.de", "neu", record_with("S", {}), ConfirmationSource::Ai));
  EXPECT_EQ(h.state->learned_clean.copy().size(), 1u);
  const auto lines = commands.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning|Sauber-Lernliste konnte nicht gespeichert werden: Datei ")) << lines[0];
}

TEST(SaveFindings, WritesTheLiveListAndOnlyLogsAFailure) {
  ScanHarness h{{}};
  FindingRecord r = record_with("S", {});
  r.message_id = "7";
  h.state->findings.set({r});
  save_findings(h.app->storage, h.app->state);
  EXPECT_EQ(load_findings_list(h.storage).size(), 1u);
  h.storage.hold_file(h.tmp.path() / "findings.dat");
  LogCapture storage{std::string(kListFilesLogTarget)};
  save_findings(h.app->storage, h.app->state);
  const auto lines = storage.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning|Funde-Liste konnte nicht gespeichert werden: ")) << lines[0];
  EXPECT_EQ(h.state->findings.copy().size(), 1u);
}

}  // namespace
}  // namespace bjw
