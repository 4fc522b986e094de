#include "heuristics/learned_clean.h"

#include <gtest/gtest.h>

#include "heuristics/check_frame.h"
#include "heuristics/report_language.h"

namespace bjw {
namespace {

LearnedCleanEntry clean(std::string domain, std::uint32_t count = 1, ConfirmationSource by = ConfirmationSource::User,
                        std::string subject = "", std::uint64_t at = 100) {
  LearnedCleanEntry e;
  e.from_domain = std::move(domain);
  e.reason = "vom Nutzer als unbedenklich markiert";
  e.confirmed_by = by;
  e.confirm_count = count;
  e.subject = std::move(subject);
  e.marked_at_unix = at;
  return e;
}

CheckReport report_with(std::string_view id, int findings) {
  CheckReport r{.id = std::string(id), .label = "x", .ran = true, .detail = "alt"};
  for (int i = 0; i < findings; ++i)
    r.findings.push_back({ThreatCategory::Phishing, 0.3f, "grund", FindingStage::Heuristic});
  return r;
}

ScanResult sample_result() {
  ScanResult result{.message_id = "7"};
  push_check_report(result, report_with("content_signals", 2));
  push_check_report(result, report_with("domain", 1));
  push_check_report(result, report_with("code_identity_mismatch", 0));
  return result;
}

TEST(FindLearnedCleanEntry, RelatedDomains) {
  const std::vector<LearnedCleanEntry> entries = {clean("shop.example")};
  EXPECT_TRUE(find_learned_clean_entry("a@news.shop.example", entries));
  EXPECT_TRUE(find_learned_clean_entry("a@Shop.Example", entries));
  EXPECT_FALSE(find_learned_clean_entry("a@badshop.example", entries));
  EXPECT_FALSE(find_learned_clean_entry("", entries));
  EXPECT_TRUE(find_learned_clean_entry("a@shop.example", {clean("news.shop.example")}));
}

// At a shared domain an entry is the address's; a domain entry of a shared
// domain (stored or restored before that rule) speaks for nobody.
TEST(FindLearnedCleanEntry, AddressesAtSharedDomains) {
  const std::vector<LearnedCleanEntry> entries = {clean("anna.schmidt@gmail.com"), clean("GMX.de"), clean("web.de")};
  EXPECT_TRUE(find_learned_clean_entry("Anna.Schmidt@GMail.com", entries));
  for (std::string_view other : {"lotto@gmail.com", "x@gmx.de", "x@mail.web.de", "anna.schmidt@gmail.com.evil.example"})
    EXPECT_FALSE(find_learned_clean_entry(other, entries)) << other;
  ScanResult result = sample_result();
  EXPECT_TRUE(check_learned_clean("anna.schmidt@gmail.com", result, entries, false, true, kEnglish));
  EXPECT_EQ(result.checks.back().detail,
            "Sender address \"anna.schmidt@gmail.com\" was already confirmed as harmless before - vom Nutzer als "
            "unbedenklich markiert");
  EXPECT_EQ(result.checks[0].detail,
            "alt (finding suppressed: sender address \"anna.schmidt@gmail.com\" was already confirmed as harmless "
            "before - vom Nutzer als unbedenklich markiert)");
}

TEST(CheckLearnedClean, ClearsTheSoftChecksOnly) {
  ScanResult result = sample_result();
  EXPECT_TRUE(check_learned_clean("a@news.shop.example", result, {clean("shop.example")}, false, true, kGerman));
  ASSERT_EQ(result.checks.size(), 4u);
  EXPECT_TRUE(result.checks[0].findings.empty());
  EXPECT_TRUE(result.checks[0].ran);
  EXPECT_EQ(result.checks[0].detail,
            "alt (Fund unterdrückt: Absenderdomain \"shop.example\" wurde bereits zuvor als unbedenklich bestätigt - vom "
            "Nutzer als unbedenklich markiert)");
  EXPECT_EQ(result.checks[1].findings.size(), 1u);  // domain keeps its finding
  EXPECT_EQ(result.checks[2].detail, "alt");        // no findings: untouched
  EXPECT_EQ(result.findings, rebuild_flat_findings(result.checks));
  EXPECT_EQ(result.checks[3].id, "learned_clean");
  EXPECT_EQ(result.checks[3].detail,
            "Absenderdomain \"shop.example\" wurde bereits einmal als unbedenklich bestätigt - vom Nutzer als "
            "unbedenklich markiert");
}

TEST(CheckLearnedClean, Autopilot) {
  ScanResult on = sample_result();
  EXPECT_FALSE(check_learned_clean("a@shop.example", on, {clean("shop.example", 1)}, true, true, kEnglish));
  EXPECT_EQ(on.checks.back().detail, "no match with previously confirmed harmless senders");
  EXPECT_EQ(on.checks[0].findings.size(), 2u);
  // The first related entry decides; a later one with more confirmations is not tried.
  ScanResult hidden = sample_result();
  EXPECT_FALSE(check_learned_clean("a@shop.example", hidden, {clean("shop.example", 1), clean("shop.example", 5)}, true,
                                   true, kEnglish));
  ScanResult off = sample_result();
  EXPECT_TRUE(check_learned_clean("a@shop.example", off, {clean("shop.example", 1)}, false, true, kEnglish));
}

TEST(CheckLearnedClean, EveryEntryNeedsAnAuthenticatedSender) {
  const std::vector<LearnedCleanEntry> by_model = {clean("shop.example", 3, ConfirmationSource::Ai)};
  ScanResult forged = sample_result();
  EXPECT_FALSE(check_learned_clean("a@shop.example", forged, by_model, false, false, kEnglish));
  EXPECT_EQ(forged.checks[0].findings.size(), 2u);
  EXPECT_EQ(forged.checks.back().detail,
            "Sender domain \"shop.example\" was already confirmed as harmless before - vom Nutzer als unbedenklich "
            "markiert (not applied: confirmed only by the AI and sender not authenticated)");
  ScanResult genuine = sample_result();
  EXPECT_TRUE(check_learned_clean("a@shop.example", genuine, by_model, false, true, kEnglish));
  // A user's confirmation neither: the From line alone is no proof.
  ScanResult user = sample_result();
  EXPECT_FALSE(check_learned_clean("a@shop.example", user, {clean("shop.example")}, false, false, kEnglish));
  EXPECT_EQ(user.checks[0].findings.size(), 2u);
  EXPECT_TRUE(user.checks.back().detail.ends_with("(not applied: sender not authenticated)")) << user.checks.back().detail;
}

TEST(CheckLearnedClean, MatchWithoutFindingsAndRepeatedRuns) {
  ScanResult result{.message_id = "1"};
  push_check_report(result, report_with("code_identity_mismatch", 0));
  EXPECT_FALSE(check_learned_clean("a@shop.example", result, {clean("shop.example")}, false, true, kGerman));
  EXPECT_FALSE(check_learned_clean("a@shop.example", result, {clean("shop.example")}, false, true, kGerman));
  ASSERT_EQ(result.checks.size(), 2u);
  EXPECT_EQ(result.checks.back().id, "learned_clean");
  EXPECT_TRUE(result.checks.back().detail.starts_with("Absenderdomain \"shop.example\""));
}

TEST(TokenOverlapRatio, Cases) {
  EXPECT_EQ(token_overlap_ratio("Ihre Bestellung wurde versandt", "Bestellung versandt"), 1.0f);
  EXPECT_FLOAT_EQ(token_overlap_ratio("Ihre Bestellung wurde versandt", "Bestellung versandt heute"), 2.0f / 3.0f);
  EXPECT_EQ(token_overlap_ratio("Bestellung", "Bestellung"), 0.0f);  // one shared token only
  EXPECT_FLOAT_EQ(token_overlap_ratio("alpha beta gamma", "alpha beta delta epsilon zeta theta"), 2.0f / 3.0f);
  EXPECT_EQ(subject_token_set("2024 abc x2024 Größe"), (std::set<std::string>{"x2024", "groesse"}));
}

TEST(SenderDomainSimilarity, Cases) {
  EXPECT_EQ(sender_domain_similarity("news.shop.example", "SHOP.example"), 2.0f);
  EXPECT_EQ(sender_domain_similarity("gmail.com", "gmail.com"), 0.0f);
  EXPECT_EQ(sender_domain_similarity("", "shop.example"), 0.0f);
  EXPECT_EQ(sender_domain_similarity("shop.example", ""), 0.0f);
}

TEST(SelectSimilarLearnedEntries, RankingAndRendering) {
  MailMessage m;
  m.from_address = "Info <info@shop.example>";
  m.subject = "Bestellung versandt";
  EXPECT_FALSE(select_similar_learned_entries(m, {}, {}, kGerman));

  const std::string long_subject(80, 'b');
  std::vector<LearnedCleanEntry> clean_entries = {
      clean("other.example", 1, ConfirmationSource::User, "Ihre Bestellung wurde versandt", 500),
      clean("shop.example", 1, ConfirmationSource::Ai, long_subject, 100),
  };
  clean_entries[1].overturned = {"Phishing", "FakeInvoice"};
  std::vector<LearnedSpamEntry> spam_entries;
  for (int i = 0; i < 4; ++i)
    spam_entries.push_back({"x@shop.example", "shop.example", "", {}, static_cast<std::uint64_t>(i)});
  spam_entries[3].brand_names = {"paypal"};
  spam_entries[3].subject_fingerprint = "bestellung # versandt";

  std::optional<std::string> text = select_similar_learned_entries(m, clean_entries, spam_entries, kGerman);
  ASSERT_TRUE(text);
  const std::string own_domain_first = "SAUBER (KI) – Domain shop.example, Betreff \"" + std::string(70, 'b') +
                                       "…\", verworfene Verdachtsmomente: Phishing, FakeInvoice";
  const std::string subject_match = "SAUBER (Nutzer) – Domain other.example, Betreff \"Ihre Bestellung wurde versandt\"";
  EXPECT_EQ(*text, own_domain_first + " | " + subject_match +
                       " | SPAM (Nutzer) – Domain shop.example, Betreff-Muster \"bestellung # versandt\", vorgetäuschte "
                       "Marke: paypal | SPAM (Nutzer) – Domain shop.example | SPAM (Nutzer) – Domain shop.example");
}

// A spam entry of an unproven sender (a forged From) is no example against its
// domain: the model sees it only by its subject, and then by its address.
TEST(SelectSimilarLearnedEntries, AnUnprovenSendersEntryNamesItsAddress) {
  MailMessage m;
  m.from_address = "service@paypal.com";
  m.subject = "Ihre Zahlung an Anna";
  LearnedSpamEntry forged{"service@paypal.com", "paypal.com", "ihr konto wird gesperrt", {}, 1};
  forged.sender_unproven = true;
  EXPECT_FALSE(select_similar_learned_entries(m, {}, {forged}, kGerman));
  m.subject = "Ihr Konto wird gesperrt";
  EXPECT_EQ(select_similar_learned_entries(m, {}, {forged}, kGerman),
            "SPAM (Nutzer) – Adresse service@paypal.com, Betreff-Muster \"ihr konto wird gesperrt\"");
}
// The reason of an entry that a user's verdict made keeps what it means: the
// report line shows it in the language of the scan, and a stored report in the
// reader's language. An entry of an older version (text only), the model's own
// words and a text this version does not know show the stored words.
TEST(CheckLearnedClean, ReasonInTheReadersLanguage) {
  LearnedCleanEntry marked = clean("shop.example");
  marked.reason = "vom Nutzer manuell als unbedenklich markiert";
  marked.reason_text = Said(TextId::learned_clean_user_marked).ref();
  LearnedCleanEntry newer = marked;
  newer.reason = "vom Nutzer bestätigt";
  newer.reason_text = TextRef{.id = "learned_clean.newer_text", .words = {}, .values = {}};
  LearnedCleanEntry older = clean("shop.example");
  LearnedCleanEntry by_model = clean("shop.example", 1, ConfirmationSource::Ai);
  by_model.reason = "Versandbestätigung eines bekannten Shops";
  struct Row {
    const char* name;
    LearnedCleanEntry entry;
    std::string english_reason;
  };
  const Row rows[] = {
      {"marked by the user", marked, "manually marked as harmless by the user"},
      {"older entry", older, "vom Nutzer als unbedenklich markiert"},
      {"model's words", by_model, "Versandbestätigung eines bekannten Shops"},
      {"text of a newer version", newer, "vom Nutzer bestätigt"},
  };
  const std::string match_en = "Sender domain \"shop.example\" was already confirmed as harmless before - ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanResult english = sample_result();
    check_learned_clean("a@shop.example", english, {row.entry}, false, true, kEnglish);
    EXPECT_EQ(english.checks.back().detail, match_en + row.english_reason);
    EXPECT_EQ(english.checks[0].detail, "alt (finding suppressed: sender domain \"shop.example\" was already confirmed "
                                        "as harmless before - " + row.english_reason + ")");
    // Stored at a German scan, read in English.
    ScanResult german = sample_result();
    check_learned_clean("a@shop.example", german, {row.entry}, false, true, kGerman);
    render_reports_in(german, kEnglish);
    EXPECT_EQ(german.checks.back().detail, english.checks.back().detail);
  }
  ScanResult italian = sample_result();
  check_learned_clean("a@shop.example", italian, {marked}, false, true, kGerman);
  render_reports_in(italian, kItalian);
  EXPECT_EQ(italian.checks.back().detail,
            "Il dominio del mittente 'shop.example' è già stato confermato come innocuo - contrassegnato manualmente "
            "come innocuo dall'utente");
}

}  // namespace
}  // namespace bjw
