#include "heuristics/stage1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/risk_score.h"
#include "mail/mail_message.h"
#include "records/finding_record.h"
#include "test_places.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::vector<std::string> check_ids_of(const ScanResult& result) {
  std::vector<std::string> out;
  for (const CheckReport& r : result.checks) out.push_back(r.id);
  return out;
}

std::vector<std::string> ids_with_findings(const ScanResult& result) {
  std::vector<std::string> out;
  for (const CheckReport& r : result.checks)
    if (!r.findings.empty()) out.push_back(r.id);
  return out;
}

// The fixtures' provider writes "mx.example.com" (and the short "mx").
const AuthservTrust kStage1TestProvider{.domains = {"mx", "example.com"}};

struct Lists {
  BlocklistCheckers domain, ip;
  std::vector<LearnedSpamEntry> spam;
  std::vector<LearnedCleanEntry> clean;
  Stage1Inputs inputs() const {
    return Stage1Inputs{.domain_checkers = domain, .ip_checkers = ip, .own_domain = "example.com",
                        .authserv = kStage1TestProvider, .own_addresses = {"me@example.com"}, .learned_spam = spam, .learned_clean = clean};
  }
};

const std::vector<std::string> kHeaderChecks = {"auth_headers",           "attachments",      "domain",
                                                "content_signals",        "code_identity_mismatch",
                                                "server_spam_flag",       "reply_to_mismatch", "ratware_headers"};

TEST(RunHeaderChecks, EightReportsInOrderEvenForAnEmptyMessage) {
  ScanResult result = run_header_checks(MailMessage{.id = "42"}, kStage1TestProvider, kGerman);
  EXPECT_EQ(result.message_id, "42");
  EXPECT_EQ(check_ids_of(result), kHeaderChecks);
  EXPECT_EQ(result.findings, rebuild_flat_findings(result.checks));
}

TEST(RunHeaderPass, ReportOrder) {
  MailMessage message{.id = "7", .from_address = "news@shop.example", .subject = "Angebote"};
  message.headers = {{"Authentication-Results", "mx; spf=pass; dkim=pass header.d=shop.example; dmarc=pass"},
                     {"List-Unsubscribe", "<https://shop.example/u>"}};
  Lists lists;
  HeaderPass pass = run_header_pass(message, lists.inputs(), kEnglish);
  std::vector<std::string> want = kHeaderChecks;
  for (const char* id : {"blocklist", "sender_ip_reputation", "self_sender_spoof", "learned_spam", "learned_clean",
                         "sender_trust", "newsletter_proof", "dmarc_report"})
    want.push_back(id);
  EXPECT_EQ(check_ids_of(pass.result), want);
  EXPECT_TRUE(pass.trust.authenticated);
  EXPECT_EQ(pass.result.findings, rebuild_flat_findings(pass.result.checks));

  // Without evidence there is no newsletter_proof report.
  message.headers.pop_back();
  want.erase(std::find(want.begin(), want.end(), "newsletter_proof"));
  EXPECT_EQ(check_ids_of(run_header_pass(message, lists.inputs(), kEnglish).result), want);
}

TEST(RunStage2, OrderAndRerunReplacesInsteadOfAdding) {
  MailMessage message{.id = "8", .from_address = "a@shop.example", .subject = "Hallo", .body_text = "Text"};
  Lists lists;
  ScanResult result = run_header_pass(message, lists.inputs(), kGerman).result;
  const std::size_t header_reports = result.checks.size() - 2;  // learned_clean and sender_trust move

  CheckReport model{.id = "local_llm", .label = "KI", .ran = true, .detail = "ok"};
  Stage2Pass second = run_stage2_checks(result, message, lists.inputs(), kGerman);
  finish_stage2(result, second, message, model, kGerman);
  const std::vector<std::string> all = check_ids_of(result);
  const std::vector<std::string> tail(all.begin() + static_cast<long>(header_reports), all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"link_mismatch", "body_signals", "body_brand_mismatch", "callback_scam",
                                            "hidden_filler", "learned_clean", "local_llm", "sender_trust"}));
  // learned_clean and sender_trust moved from the header part to the end.
  EXPECT_EQ(std::count(all.begin(), all.end(), "learned_clean"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "sender_trust"), 1);
  const std::size_t after_first = result.checks.size();

  Stage2Pass rerun = run_stage2_checks(result, message, lists.inputs(), kGerman, ReportMode::Replace);
  finish_stage2(result, rerun, message, model, kGerman, ReportMode::Replace);
  EXPECT_EQ(result.checks.size(), after_first);
  EXPECT_EQ(result.findings, rebuild_flat_findings(result.checks));
}

// The reports the pass adds are the table's body checks, in its order: a body
// check needs its row (with the stage-2 flag) to reach the model's prompt.
TEST(RunStage2, AddsTheBodyChecksOfTheCheckTable) {
  MailMessage message{.id = "8", .from_address = "a@shop.example", .subject = "Hallo", .body_text = "Text"};
  Lists lists;
  ScanResult result;
  run_stage2_checks(result, message, lists.inputs(), kGerman);
  std::vector<std::string> added = check_ids_of(result);
  std::erase(added, std::string(check_id::kLearnedClean));  // the header pass's check, run again
  const std::span<const std::string_view> table = body_check_ids();
  EXPECT_EQ(added, std::vector<std::string>(table.begin(), table.end()));
}

// A POP3 listing leaves the attachments unrated; the whole message fetched
// for stage 2 rates them, in the report's own place.
TEST(RunStage2, RatesTheWholeMessagesAttachmentsInPlace) {
  Lists lists;
  const MailMessage listed{.id = "7", .from_address = "a@shop.example", .subject = "Rechnung", .parts_unknown = true};
  ScanResult result = run_header_pass(listed, lists.inputs(), kGerman).result;
  const auto attachments_at = [&] {
    const auto it = std::ranges::find_if(result.checks, [](const CheckReport& r) { return r.id == check_id::kAttachments; });
    return it - result.checks.begin();
  };
  const auto before = attachments_at();
  ASSERT_LT(before, std::ssize(result.checks));
  EXPECT_FALSE(result.checks[before].ran);
  MailMessage whole = listed;
  whole.parts_unknown = false;
  whole.body_text = "Anbei";
  whole.attachments = {{"rechnung.pdf", "application/pdf", 10, {"rechnung.exe"}}};
  rate_whole_message_attachments(result, whole, kGerman);
  ASSERT_EQ(attachments_at(), before);
  const CheckReport& rated = result.checks[before];
  EXPECT_TRUE(rated.ran);
  ASSERT_EQ(rated.findings.size(), 2u);  // the risky name, and the part's two names
  EXPECT_NE(std::ranges::find(result.findings, rated.findings[0]), result.findings.end());
  EXPECT_EQ(std::ranges::count_if(result.checks, [](const CheckReport& r) { return r.id == check_id::kAttachments; }), 1);
}

// Wording and links inside the examined prefix count the same as in a short
// body; past it they are not examined, and the cut never splits a character.
TEST(RunStage2, BodyChecksExamineTheFirstPrefixBytes) {
  const std::string phrase = "Bitte erzählen Sie niemandem davon. ";
  const std::string link = "<a href=\"http://192.0.2.7/login\">https://www.paypal.com/</a>";
  const std::string filler(kBodyCheckPrefix - 1, 'x');  // the prefix ends inside the "ä" that follows
  struct Row {
    std::string name;
    std::string text, html;
    bool findings;
  } rows[] = {
      {"short body", phrase, link, true},
      {"long body, signals first", phrase + filler + "ä", link + filler, true},
      {"long body, signals past the prefix", filler + "ä" + phrase, filler + link, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MailMessage message{.id = "8", .from_address = "a@shop.example", .subject = "Hallo", .body_text = row.text,
                        .body_html = row.html};
    Lists lists;
    ScanResult result{.message_id = "8"};
    run_stage2_checks(result, message, lists.inputs(), kGerman);
    for (const std::string id : {"link_mismatch", "body_signals"}) {
      const auto report = std::ranges::find(result.checks, id, &CheckReport::id);
      ASSERT_NE(report, result.checks.end());
      EXPECT_EQ(!report->findings.empty(), row.findings) << id << ": " << report->detail;
      EXPECT_TRUE(is_valid_utf8(report->detail));
    }
  }
}

TEST(RunStage2, DeliveryNotificationsSkipTheTextChecks) {
  MailMessage message{.id = "9", .from_address = "MAILER-DAEMON@mx.example", .body_text = "Konto gesperrt"};
  Lists lists;
  ScanResult result;
  run_stage2_checks(result, message, lists.inputs(), kGerman);
  for (std::string_view id : {"body_signals", "callback_scam", "hidden_filler", "body_brand_mismatch"}) {
    SCOPED_TRACE(id);
    auto report = std::find_if(result.checks.begin(), result.checks.end(), [&](const auto& r) { return r.id == id; });
    ASSERT_NE(report, result.checks.end());
    EXPECT_FALSE(report->ran);
    EXPECT_EQ(report->detail, "automatisierte Zustellbenachrichtigung - Textpruefung übersprungen");
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Each fixture's expected band and the ids of the reports that hold findings
// after the header pass (see data/stage1/README.md).
TEST(HeaderPassFixtures, BandsAndFindings) {
  struct Row {
    std::string file;
    std::string band;
    std::vector<std::string> checks;
  };
  const Row rows[] = {
#include "stage1_expected.inc"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string raw = read_file(std::string(bjw::places::test_data) + "/stage1/" + row.file);
    ASSERT_FALSE(raw.empty());
    std::optional<MailMessage> whole = mail_message_from_raw("1", raw);
    ASSERT_TRUE(whole);
    // The header pass sees the headers and the attachment list only, as an IMAP listing gives them.
    std::optional<MailMessage> headers_only = mail_message_from_headers("1", raw, whole->attachments);
    ASSERT_TRUE(headers_only);
    Lists lists;
    HeaderPass pass = run_header_pass(*headers_only, lists.inputs(), kGerman);
    EXPECT_EQ(kRiskBandTexts[compute_risk_band(pass.result)], row.band) << "score " << +compute_risk_score(pass.result);
    EXPECT_EQ(ids_with_findings(pass.result), row.checks);
  }
}

// `depth` multiparts nested around a text part and an executable with a decoy extension.
std::string nested_executable(int depth) {
  std::string raw = "From: Rechnungen <billing@invoices.example>\nSubject: Rechnung\nMIME-Version: 1.0\n";
  for (int i = 0; i < depth; ++i) {
    raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  }
  raw += "Content-Type: text/plain\n\nAnbei die Rechnung.\n--b" + std::to_string(depth - 1) +
         "\nContent-Type: application/x-msdownload; name=\"invoice.pdf.exe\"\n"
         "Content-Disposition: attachment; filename=\"invoice.pdf.exe\"\n\nMZ\n";
  for (int i = depth - 1; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\n";
  return raw;
}

// Nothing vanishes at the parser's depth cap: below it the executable is still
// listed by its name, and the message carries the past-the-limits finding.
TEST(HeaderPassFixtures, NestedExecutableIsNeverGreen) {
  struct Row {
    int depth;
    bool past_limits;
  } rows[] = {{1, false}, {31, false}, {32, false}, {33, true}, {40, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.depth);
    std::optional<MailMessage> whole = mail_message_from_raw("1", nested_executable(row.depth));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->past_parser_limits, row.past_limits);
    // Below the cap the text part is listed too, as an unnamed attachment.
    ASSERT_EQ(whole->attachments.size(), row.past_limits ? 2u : 1u);
    EXPECT_EQ(whole->attachments.back().file_name, "invoice.pdf.exe");
    const ScanResult result = run_header_checks(*whole, kStage1TestProvider, kGerman);
    EXPECT_EQ(kRiskBandTexts[compute_risk_band(result)], "Red");
    EXPECT_EQ(ids_with_findings(result), std::vector<std::string>{"attachments"});
  }
}

// The red phishing fixture padded with header lines past the parser's cap, in
// front of its own headers (only the padding is read) or behind them.
TEST(HeaderPassFixtures, PaddedPastTheHeaderCapIsStillShown) {
  const std::string raw = read_file(std::string(bjw::places::test_data) + "/stage1/phishing_lookalike.eml");
  std::string padding;
  for (int i = 0; i <= 50'000; ++i) padding += "X-Pad-" + std::to_string(i) + ": x\r\n";
  const std::size_t body = raw.find("\r\n\r\n") + 2;
  ASSERT_GT(body, 2u);
  struct Row {
    std::string name;
    std::string raw;
    std::string band;
  } rows[] = {{"padding first", padding + raw, "Orange"},
              {"padding last", raw.substr(0, body) + padding + raw.substr(body), "Red"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool headers_only : {true, false}) {
      std::optional<MailMessage> m =
          headers_only ? mail_message_from_headers("1", row.raw, {}) : mail_message_from_raw("1", row.raw);
      ASSERT_TRUE(m);
      EXPECT_TRUE(m->past_parser_limits);
      Lists lists;
      HeaderPass pass = run_header_pass(*m, lists.inputs(), kGerman);
      EXPECT_EQ(kRiskBandTexts[compute_risk_band(pass.result)], row.band);
      const CheckReport& attachments = pass.result.checks.at(1);
      ASSERT_FALSE(attachments.findings.empty());
      EXPECT_EQ(attachments.findings.back().category, ThreatCategory::ObfuscatedSpam);
    }
  }
}

}  // namespace
}  // namespace bjw
