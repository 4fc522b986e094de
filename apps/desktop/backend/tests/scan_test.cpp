// The scan pipeline without a network: sender lists, the stage-2 gate, the
// merge, the tray counts, the account scan and the scan of all accounts
// against a mail server in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/learned_spam.h"
#include "records/json.h"
#include "scan/scan_account.h"
#include "rating/sender_lists.h"
#include "command_bodies_support.h"
#include "scan_test_support.h"

namespace bjw {
namespace {

using test::ScanHarness;

TEST(ScanLists, Whitelist) {
  const std::vector<StoredWhitelistEntry> list = {{"example.org", WhitelistKindDto::Domain},
                                                  {"boss@firma.de", WhitelistKindDto::Address},
                                                  {"Caps.de", WhitelistKindDto::Domain}};
  struct Row {
    const char* address;
    bool expected;
  } rows[] = {
      {"News@EXAMPLE.org", true},       {"a@sub.example.org", false}, {"x@y@example.org", true},
      {"BOSS@firma.de", true},          {"boss@firma.de.evil", false}, {"a@caps.de", false},
      {"", false},                      {"a@Caps.de", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(is_whitelisted(row.address, list), row.expected);
  }
  EXPECT_FALSE(is_whitelisted("a@example.org", {}));
  EXPECT_TRUE(is_whitelisted("", {{"", WhitelistKindDto::Address}}));
}

TEST(ScanLists, LearnedSpamForSender) {
  auto entry = [](std::string address, std::string domain) {
    return LearnedSpamEntry{std::move(address), std::move(domain), "", {}, 0};
  };
  const std::vector<LearnedSpamEntry> entries = {
      entry("shop@mail.example.com", "other.net"),  // same address
      entry("x@a.net", "EXAMPLE.com"),               // same domain
      entry("x@a.net", "deep.mail.example.com"),     // subdomain of the sender's
      entry("x@a.net", "com"),                       // parent (top-level label)
      entry("x@a.net", "xmail.example.com"),         // longer label: stays
      entry("x@a.net", "spam.org"),                  // other domain: stays
      entry("x@a.net", ""),                          // empty domain
      entry("x@a.net", "dot."),                      // ends with a dot
  };
  struct Row {
    const char* sender;
    std::vector<std::size_t> kept;
  } rows[] = {
      {"Shop@Mail.Example.com", {4, 5, 6, 7}},
      {"mail.example.com", {0, 4, 5, 6, 7}},  // no "@": the whole address is the domain
      {"someone@", {0, 1, 2, 3, 4, 5}},    // empty domain
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sender);
    std::vector<LearnedSpamEntry> expected;
    for (std::size_t i : row.kept) expected.push_back(entries[i]);
    EXPECT_EQ(learned_spam_entries_for_sender(entries, row.sender, true), expected);
  }
  EXPECT_EQ(learned_spam_entries_for_sender(entries, "shop@mail.example.com", false), entries);
}

// The header pass of the scan and the stage-2 pass (the scan's and a
// re-run's) rate with the inputs of stage1_inputs, the headers-only and the
// whole form of a message alike: a whitelisted sender's own learned-spam
// entries are left out, another sender's stay, and the header pass rates with
// that list.
TEST(ScanLists, EveryRoadRatesWithTheSendersLearnedSpamEntries) {
  const MailAccount account = test::account("A");
  ScanContext ctx;
  ctx.whitelist = {{"shop.example", WhitelistKindDto::Domain}};
  const LearnedSpamEntry own{"news@shop.example", "shop.example", compute_subject_fingerprint("Angebot 12"), {"angebot"}, 1};
  const LearnedSpamEntry stranger{"x@spam.example", "spam.example", compute_subject_fingerprint("Gewinn"), {}, 2};
  ctx.learned_spam = {own, stranger};
  struct Row {
    const char* sender;
    std::vector<LearnedSpamEntry> entries;
    bool learned_spam_finding;
  } rows[] = {
      {"news@shop.example", {stranger}, false},
      {"news@shop.example.net", {own, stranger}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sender);
    const MailMessage headers = test::message("1", row.sender, "Angebot 12");
    MailMessage whole = headers;
    whole.body_text = "Nur heute.";
    const Stage1Inputs header_road = stage1_inputs(ctx, account, headers);
    const Stage1Inputs stage2_road = stage1_inputs(ctx, account, whole);
    EXPECT_EQ(header_road.learned_spam, row.entries);
    EXPECT_EQ(stage2_road.learned_spam, row.entries);
    EXPECT_EQ(header_road.whitelisted, stage2_road.whitelisted);
    const ScanResult rated = rate_message(headers, ctx, account).result;
    const auto report = std::ranges::find(rated.checks, std::string_view(check_id::kLearnedSpam), &CheckReport::id);
    ASSERT_NE(report, rated.checks.end());
    EXPECT_EQ(!report->findings.empty(), row.learned_spam_finding);
  }
}

ScanResult result_with(std::vector<std::pair<std::string, float>> reports) {
  ScanResult r;
  for (auto& [id, confidence] : reports) {
    CheckReport report{id, id, true, "", {}};
    if (confidence > 0) report.findings.push_back({ThreatCategory::Phishing, confidence, "x", FindingStage::Heuristic});
    push_check_report(r, std::move(report));
  }
  return r;
}

// A trusted sender's message goes to the model only for a finding of a check
// the table marks as forcing: the gate reads that column, for every row.
TEST(ScanGate, EveryForcingCheckOfTheTableAndNoOther) {
  for (const CheckInfo& info : kChecks) {
    SCOPED_TRACE(std::string(info.id));
    ScanResult r = result_with({{std::string(info.id), 0.6f}});
    EXPECT_EQ(stage2_gate(r, true, true, true, kEnglish).candidate, info.forces_stage2);
  }
}

TEST(ScanGate, Boundaries) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, float>> reports;
    bool whitelisted, authenticated, engine;
    bool candidate;
    std::uint8_t score;
    const char* reason;  // of the not-run report, English
  } rows[] = {
      {"24", {{"domain", 0.24f}}, false, false, true, false, 24, "not in the borderline range (result is clear)"},
      {"25", {{"domain", 0.25f}}, false, false, true, true, 25, nullptr},
      {"90", {{"domain", 0.90f}}, false, false, true, true, 90, nullptr},
      {"91", {{"domain", 0.91f}}, false, false, true, false, 91, "not in the borderline range (result is clear)"},
      {"forced at 95", {{"reply_to_mismatch", 0.95f}}, false, false, true, true, 95, nullptr},
      {"forced at 10", {{"reply_to_mismatch", 0.10f}}, false, false, true, true, 10, nullptr},
      {"empty forcing report", {{"server_spam_flag", 0}, {"domain", 0.10f}}, false, false, true, false, 10,
       "not in the borderline range (result is clear)"},
      {"no findings", {}, false, false, true, false, 0, "not in the borderline range (result is clear)"},
      {"trusted", {{"domain", 0.60f}}, true, true, true, false, 60, "Sender on whitelist – stage 2 skipped"},
      {"trusted, forced", {{"learned_spam", 0.60f}}, true, true, true, true, 60, nullptr},
      {"whitelisted only", {{"domain", 0.60f}}, true, false, true, true, 60, nullptr},
      {"no engine", {{"reply_to_mismatch", 0.60f}}, false, false, false, false, 60, "no AI model loaded"},
      {"no engine, trusted", {{"domain", 0.60f}}, true, true, false, false, 60,
       "Sender on whitelist – stage 2 skipped"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanResult r = result_with(row.reports);
    const GateDecision d = stage2_gate(r, row.whitelisted, row.authenticated, row.engine, kEnglish);
    EXPECT_EQ(d.candidate, row.candidate);
    EXPECT_EQ(d.score, row.score);
    const bool has_report = !r.checks.empty() && r.checks.back().id == "local_llm";
    ASSERT_EQ(has_report, row.reason != nullptr);
    // A message that stays at stage 1 says which checks of its text did not run, and why.
    std::vector<std::string> not_fetched;
    for (const CheckReport& c : r.checks) {
      if (c.detail != "mail text not fetched during the scan") continue;
      EXPECT_FALSE(c.ran);
      EXPECT_TRUE(c.findings.empty());
      not_fetched.push_back(c.id);
    }
    const std::vector<std::string> body = {"link_mismatch", "body_signals", "body_brand_mismatch", "callback_scam",
                                           "hidden_filler"};
    EXPECT_EQ(not_fetched, has_report ? body : std::vector<std::string>{});
    if (has_report) {
      EXPECT_EQ(r.checks.back().detail, row.reason);
      EXPECT_EQ(r.checks.back().label, "AI analysis (stage 2)");
      EXPECT_FALSE(r.checks.back().ran);
      EXPECT_EQ(r.checks.end()[-2].id, "hidden_filler");
      EXPECT_EQ(r.checks.end()[-2].label, "Hidden filler text / obfuscation");
    }
  }
}

TEST(ScanGate, ReasonTextsInEveryLanguage) {
  const char* no_model[] = {"kein KI-Modell geladen", "no AI model loaded", "aucun modèle d'IA chargé",
                            "ningún modelo de IA cargado", "nessun modello IA caricato"};
  for (Lang lang = 0; lang < 5; ++lang) {
    ScanResult r;
    stage2_gate(r, false, false, false, lang);
    EXPECT_EQ(r.checks.back().detail, no_model[lang]);
  }
}

FindingRecord scanned_record(const Uuid& account, std::string id, std::uint64_t scanned = 1) {
  FindingRecord r;
  r.account_id = account;
  r.message_id = std::move(id);
  r.scanned_at_unix = scanned;
  r.risk_band = "Green";
  r.seen = false;
  return r;
}

TEST(ScanMerge, TrimAndReplace) {
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  std::vector<FindingRecord> list;
  for (int i = 0; i < 480; ++i) list.push_back(scanned_record(a, "old" + std::to_string(i)));
  std::vector<FindingRecord> batch;
  for (int i = 0; i < 30; ++i) batch.push_back(scanned_record(a, "new" + std::to_string(i)));
  merge_batch_findings(list, batch);
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().message_id, "old10");
  EXPECT_EQ(list.back().message_id, "new29");

  // Same message again: replaced in place, the user's flags kept; the other
  // account's record of the same id is separate; a repeat in one batch stays one.
  list = {scanned_record(a, "1"), scanned_record(b, "1"), scanned_record(a, "2")};
  list[0].seen = true;
  list[0].user_override = false;
  list[0].ai_correction = AiCorrection{"alt", 0.9f};
  FindingRecord fresh = scanned_record(a, "1", 99);
  fresh.risk_band = "Red";
  merge_batch_findings(list, {fresh, scanned_record(a, "3"), scanned_record(a, "3", 5)});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].scanned_at_unix, 99u);
  EXPECT_EQ(list[0].risk_band, "Red");
  EXPECT_TRUE(list[0].seen);
  EXPECT_EQ(list[0].user_override, false);
  EXPECT_FALSE(list[0].ai_correction);
  EXPECT_EQ(list[1].account_id, b);
  EXPECT_EQ(list[3].message_id, "3");
  EXPECT_EQ(list[3].scanned_at_unix, 5u);
}

// A verdict sticks to the message it was given for: a record under the same
// id of another mail (restored from a file for an id not yet rated, an id the
// server gave again) keeps none, nor what the verdict took away.
TEST(ScanMerge, AVerdictStaysWithItsMessage) {
  const Uuid a = Uuid::new_v4();
  const auto mail = [&](std::string subject, std::string from, std::optional<std::int64_t> date,
                        std::string message_id = "<a1@shop.example>") {
    FindingRecord r = scanned_record(a, "17");
    r.mail_message_id = std::move(message_id);
    r.subject = std::move(subject);
    r.from_address = std::move(from);
    r.received_at_unix = date;
    return r;
  };
  struct Row {
    const char* name;
    FindingRecord rated;
    bool keeps;
  };
  const Row rows[] = {
      {"the same message", mail("Ihre Rechnung", "info@shop.example", 1700000000), true},
      {"another subject", mail("Konto gesperrt", "info@shop.example", 1700000000), false},
      {"another sender", mail("Ihre Rechnung", "service@paypal.com", 1700000000), false},
      {"another date", mail("Ihre Rechnung", "info@shop.example", 1700000001), false},
      {"no date", mail("Ihre Rechnung", "info@shop.example", std::nullopt), false},
      {"another Message-ID", mail("Ihre Rechnung", "info@shop.example", 1700000000, "<b2@shop.example>"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FindingRecord> list = {mail("Ihre Rechnung", "info@shop.example", 1700000000)};
    list[0].user_override = false;
    list[0].verdict_replaced = {LearnedSpamEntry{"info@shop.example", "shop.example", "", {}, 1}};
    merge_batch_findings(list, {row.rated});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].user_override, row.keeps ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(list[0].verdict_replaced.size(), row.keeps ? 1u : 0u);
    EXPECT_EQ(list[0].subject, row.rated.subject);
  }
}

TEST(ScanTray, CountsByBand) {
  const Uuid a = Uuid::new_v4();
  std::vector<FindingRecord> list(6, scanned_record(a, "x"));
  list[0].risk_band = "Red";
  list[1].risk_band = "Red";
  list[1].user_override = false;  // the user said clean
  list[2].risk_band = "Orange";
  list[2].ai_correction = AiCorrection{"harmlos", 0.8f};  // the model lifted it
  list[3].risk_band = "Orange";
  list[3].user_override = true;
  list[3].ai_correction = AiCorrection{"harmlos", 0.8f};  // the user's word wins
  list[4].risk_band = "Yellow";
  list[5].risk_band = "Purple";
  EXPECT_EQ(count_findings_by_band(list), (BandCounts{2, 1, 1, 1}));
}

TEST(ScanAccount, WatermarkReconcileAndCounter) {
  MailAccount acc = test::account("ina");
  acc.last_seen_uid = 100;
  ScanHarness h({acc});
  for (std::uint32_t uid : {101u, 105u, 103u}) h.mail->put(uid, test::message(std::to_string(uid)));
  FindingRecord gone = scanned_record(acc.id, "77");
  h.state->findings.set({gone});

  Result<ScanCounts> counts = scan_account(*h.app, acc.id, h.token());
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->scanned, 3u);
  EXPECT_EQ(h.state->accounts.copy()[0].last_seen_uid, 105u);
  EXPECT_EQ(h.state->scans_in_progress.load(), 0u);
  const auto findings = h.state->findings.copy();
  ASSERT_EQ(findings.size(), 3u);  // "77" is no longer on the server
  for (const FindingRecord& r : findings) {
    EXPECT_FALSE(r.seen);
    EXPECT_EQ(r.scanned_at_unix, h.clock->unix_now());
    EXPECT_EQ(r.result.checks.back().id, "local_llm");
  }
  const auto events = h.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "findings-updated");
  EXPECT_EQ(events[1].first, "findings-updated");
  EXPECT_EQ(events[1].second, "[]");
  EXPECT_EQ(h.tray.calls().size(), 1u);

  // Nothing new: the watermark stays, nothing is sent.
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  EXPECT_EQ(h.state->accounts.copy()[0].last_seen_uid, 105u);
  EXPECT_EQ(h.events.events().size(), 2u);

  // A scan of the same messages again does not duplicate their records.
  h.state->accounts.write([](auto& list) { list[0].last_seen_uid = 100; });
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  EXPECT_EQ(h.state->findings.copy().size(), 3u);
}

// Only the account's own server (test::account: 127.0.0.1) vouches for a
// sender; a field the sender wrote never does, also when it comes first in a
// new mailbox, with a learned-clean entry for the claimed domain.
TEST(ScanAccount, AForgedAuthenticationNeverAuthenticatesEvenAsTheFirstMail) {
  MailAccount acc = test::account("ina");
  ScanHarness h({acc});
  h.state->learned_clean.set({LearnedCleanEntry{.from_domain = "paypal.com", .reason = "bestätigt",
                                                .confirmed_by = ConfirmationSource::User, .confirm_count = 3}});
  const auto paypal = [](std::string id, std::string authentication_results) {
    MailMessage m = test::message(std::move(id), "service@paypal.com", "Ihr Konto");
    // Where the own server writes its field: above the Received header of the hop where the mail came in.
    m.headers.insert(m.headers.begin(), {{"Authentication-Results", std::move(authentication_results)},
                                         {"Received", "from [203.0.113.7] by 127.0.0.1 with ESMTP id 1"}});
    return m;
  };
  const std::string pass = "; spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com; dmarc=pass";
  h.mail->put(1, paypal("1", "mx.paypal.com" + pass));  // first mail of the mailbox: forged
  h.mail->put(2, paypal("2", "127.0.0.1" + pass));      // written by the own server
  h.mail->put(3, paypal("3", "spf=pass smtp.mailfrom=paypal.com; dkim=pass header.d=paypal.com;dmarc=pass"));
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  const auto findings = h.state->findings.copy();
  ASSERT_EQ(findings.size(), 3u);
  for (const FindingRecord& r : findings) {
    SCOPED_TRACE(r.message_id);
    const auto report = [&](std::string_view id) {
      return *std::ranges::find_if(r.result.checks, [&](const CheckReport& c) { return c.id == id; });
    };
    const bool own = r.message_id == "2";
    EXPECT_EQ(report("auth_headers").ran, own);
    EXPECT_TRUE(report("sender_trust").detail.contains(own ? "authentifiziert \u2713" : "authentifiziert \u2717"))
        << report("sender_trust").detail;
  }
}

TEST(ScanAccount, EarlyEnds) {
  MailAccount off = test::account("off", false);
  MailAccount on = test::account("on");
  ScanHarness h({off, on});
  EXPECT_EQ(scan_account(*h.app, Uuid::new_v4(), h.token()).error().message, "Konto nicht gefunden");
  EXPECT_EQ(*scan_account(*h.app, off.id, h.token()), ScanCounts{});
  EXPECT_EQ(h.mail->fetches.load(), 0);

  // Aborted while fetching: the counter comes back, the watermark stays.
  h.mail->block = true;
  std::stop_source abort;
  StopToken stop = StopToken::make(h.clock, abort.get_token());
  std::jthread scan([&] { (void)catch_abandoned(stop, [&] { return scan_account(*h.app, on.id, stop); }); });
  // Not ASSERT: the scan only ends once aborted below.
  EXPECT_TRUE(test::eventually([&] { return h.mail->fetches.load() > 0; }));
  EXPECT_EQ(h.state->scans_in_progress.load(), 1u);
  abort.request_stop();
  scan.join();
  EXPECT_EQ(h.state->scans_in_progress.load(), 0u);
  EXPECT_FALSE(h.state->accounts.copy()[1].last_seen_uid);

  // The fetch limit gives the time-out text.
  StopToken plain = h.token();
  std::jthread timed([&] {
    EXPECT_EQ(scan_account(*h.app, on.id, plain).error().message,
              "Zeitueberschreitung beim IMAP-Abruf (VPN/Netzwerk pruefen)");
  });
  ASSERT_TRUE(h.clock->wait_for_timers(1));
  h.clock->advance(std::chrono::seconds{300});
  timed.join();
  EXPECT_EQ(h.state->scans_in_progress.load(), 0u);
}

// A fetch that saw the account with other connection data writes nothing back.
class EditingMail final : public MailAccess {
 public:
  explicit EditingMail(std::shared_ptr<test::FakeMail> inner, std::function<void()> edit)
      : inner_(std::move(inner)), edit_(std::move(edit)) {}
  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& c, std::optional<std::uint32_t> l, std::size_t n,
                                             std::stop_token s) override {
    edit_();
    return inner_->imap_fetch_new_headers(c, l, n, s);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& c, std::stop_token s) override {
    return inner_->imap_existing_uids(c, s);
  }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& c, const std::unordered_set<std::string>& seen,
                                             std::size_t n, std::stop_token s) override {
    return inner_->pop3_fetch_new_headers(c, seen, n, s);
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& c, std::stop_token s) override {
    return inner_->pop3_existing_uidls(c, s);
  }

 private:
  std::shared_ptr<test::FakeMail> inner_;
  std::function<void()> edit_;
};

TEST(ScanAccount, EditedAccountAndUidValidity) {
  MailAccount acc = test::account("eva");
  ScanHarness h({acc});
  h.mail->put(5, test::message("5"));
  h.app->mail = std::make_shared<EditingMail>(
      h.mail, [&] { h.state->accounts.write([](auto& list) { list[0].server.config.host = "mail.example.net"; }); });
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  EXPECT_FALSE(h.state->accounts.copy()[0].last_seen_uid);

  // Under the old data again; then the mailbox is rebuilt with new UIDs.
  h.app->mail = h.mail;
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  EXPECT_EQ(h.state->accounts.copy()[0].last_seen_uid, 5u);
  EXPECT_EQ(h.state->accounts.copy()[0].uid_validity, 7u);  // kept with the watermark
  {
    std::lock_guard lock(h.mail->mu);
    h.mail->inbox.clear();
    h.mail->uid_validity = 8;
  }
  h.mail->put(2, test::message("2"));
  Result<ScanCounts> counts = scan_account(*h.app, acc.id, h.token());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->scanned, 1u);
  EXPECT_EQ(h.state->accounts.copy()[0].last_seen_uid, 2u);
}

// A UIDVALIDITY change renumbers the mailbox: the user's verdict stays with
// its mail under the mail's new UID, the mail that now has the old UID is
// rated afresh without it, and a finding whose mail is not told again (two
// mails of one identity) is dropped rather than moved.
TEST(ScanAccount, AUidValidityChangeKeepsEachVerdictWithItsMail) {
  MailAccount acc = test::account("uwe");
  ScanHarness h({acc});
  const auto mail = [](std::string uid, std::string subject, std::string message_id) {
    MailMessage m = test::message(std::move(uid), "news@example.org", subject);
    m.headers.back().second = std::move(message_id);
    m.received_at = 1705327200;
    return m;
  };
  h.mail->put(5, mail("5", "judged", "<a@example.org>"));
  h.mail->put(6, mail("6", "twin", "<t@example.org>"));
  h.mail->put(7, mail("7", "twin", "<t@example.org>"));
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  h.state->findings.write([](auto& list) {
    for (FindingRecord& r : list) r.user_override = true;
  });
  {
    std::lock_guard lock(h.mail->mu);
    h.mail->inbox.clear();
    h.mail->uid_validity = 8;
  }
  h.mail->put(5, mail("5", "other", "<b@example.org>"));
  h.mail->put(12, mail("12", "judged", "<a@example.org>"));
  h.mail->put(13, mail("13", "twin", "<t@example.org>"));
  h.mail->put(14, mail("14", "twin", "<t@example.org>"));
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  std::map<std::string, FindingRecord> by_id;
  for (FindingRecord& r : h.state->findings.copy()) by_id.emplace(r.message_id, r);
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id.at("12").subject, "judged");
  EXPECT_EQ(by_id.at("12").user_override, true);
  EXPECT_EQ(by_id.at("5").subject, "other");
  EXPECT_FALSE(by_id.at("5").user_override);
  EXPECT_FALSE(by_id.at("13").user_override);
  EXPECT_FALSE(by_id.at("14").user_override);
  for (const auto& [id, r] : by_id) EXPECT_EQ(r.uid_validity, 8u) << id;
  EXPECT_EQ(h.state->accounts.copy()[0].uid_validity, 8u);
}

// The change is told by the findings' own UIDVALIDITY too: where the account
// no longer knows the one of its watermark (lost, or a state of an older
// version), a finding of another UIDVALIDITY never matches a mail by its UID
// alone: the judged mail keeps its verdict under its new UID, the mail that
// now has its old UID is rated afresh. A finding that knew none (an older
// version's, on an account that knew none either) takes the mailbox's.
TEST(ScanAccount, AFindingOfAnotherUidValidityNeverMatchesByUidAlone) {
  MailAccount acc = test::account("ulla");
  ScanHarness h({acc});
  const auto mail = [](std::string uid, std::string subject) {
    MailMessage m = test::message(uid, "news@example.org", subject);
    m.headers.back().second = "<" + subject + "@example.org>";
    return m;
  };
  h.mail->put(5, mail("5", "judged"));
  h.mail->put(6, mail("6", "legacy"));
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  h.state->findings.write([](auto& list) {
    for (FindingRecord& r : list) {
      EXPECT_EQ(r.uid_validity, 7u);
      if (r.subject == "judged") r.user_override = true;
      if (r.subject == "legacy") r.uid_validity.reset();
    }
  });
  h.state->accounts.write([](auto& list) { list[0].uid_validity.reset(); });
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));  // nothing new: the legacy finding takes 7
  EXPECT_EQ(h.state->findings.copy().size(), 2u);
  for (const FindingRecord& r : h.state->findings.copy()) EXPECT_EQ(r.uid_validity, 7u) << r.subject;

  h.state->accounts.write([](auto& list) { list[0].uid_validity.reset(); });
  {
    std::lock_guard lock(h.mail->mu);
    h.mail->inbox.clear();
    h.mail->uid_validity = 9;
  }
  h.mail->put(5, mail("5", "newcomer"));
  h.mail->put(6, mail("6", "legacy"));
  h.mail->put(10, mail("10", "judged"));
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  std::map<std::string, FindingRecord> by_subject;
  for (FindingRecord& r : h.state->findings.copy()) by_subject.emplace(r.subject, r);
  ASSERT_EQ(by_subject.size(), 3u);
  EXPECT_EQ(by_subject.at("judged").message_id, "10");
  EXPECT_EQ(by_subject.at("judged").user_override, true);
  EXPECT_EQ(by_subject.at("newcomer").message_id, "5");
  EXPECT_FALSE(by_subject.at("newcomer").user_override);
  EXPECT_EQ(by_subject.at("legacy").message_id, "6");
  for (const auto& [subject, r] : by_subject) EXPECT_EQ(r.uid_validity, 9u) << subject;
  EXPECT_EQ(h.state->accounts.copy()[0].uid_validity, 9u);
}

// A record of the same UID under another UIDVALIDITY is another mail's: the
// merge appends, and keeps no verdict on it.
TEST(MergeBatchFindings, AnotherUidValidityIsAnotherMail) {
  FindingRecord old;
  old.message_id = "5";
  old.subject = "same";
  old.uid_validity = 7;
  old.user_override = true;
  FindingRecord again = old;
  again.user_override.reset();
  again.uid_validity = 8;
  std::vector<FindingRecord> list{old};
  merge_batch_findings(list, {again});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].user_override, std::nullopt);
  FindingRecord legacy = old;
  legacy.uid_validity.reset();
  list = {legacy};
  merge_batch_findings(list, {again});
  ASSERT_EQ(list.size(), 1u);  // an older version's record knew none: the same mail as before
  EXPECT_EQ(list[0].user_override, true);
}

TEST(ScanAccount, Pop3FirstScanTakesLastFifty) {
  MailAccount acc = test::account("paul", true, ProtocolDto::Pop3);
  acc.pop3_seen_uidls = {"gone"};
  acc.pop3_seen_uidls.clear();
  ScanHarness h({acc});
  for (std::uint32_t n = 1; n <= 80; ++n) h.mail->put(n, test::message("u" + std::to_string(1000 + n)));
  Result<ScanCounts> counts = scan_account(*h.app, acc.id, h.token());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->scanned, 50u);
  EXPECT_EQ(h.state->accounts.copy()[0].pop3_seen_uidls.size(), 80u);
  h.mail->put(81, test::message("u2000"));
  EXPECT_EQ(scan_account(*h.app, acc.id, h.token())->scanned, 1u);
  EXPECT_EQ(h.state->findings.copy().size(), 51u);
}

TEST(ScanAll, SumsAndGoesOn) {
  MailAccount a = test::account("a");
  MailAccount off = test::account("b", false);
  MailAccount c = test::account("c");
  ScanHarness h({a, off, c});
  h.mail->put(1, test::message("1"));
  h.mail->fail_reconcile = true;  // a warning only: the scan still counts
  test::LogCapture log("commands");
  const ScanCounts totals = scan_all_accounts(*h.app, h.token());
  EXPECT_EQ(totals.scanned, 2u);
  EXPECT_EQ(h.after_scans.load(), 3);
  EXPECT_EQ(log.lines().size(), 2u);
  ScanHarness empty({});
  EXPECT_EQ(scan_all_accounts(*empty.app, empty.token()), ScanCounts{});
  EXPECT_EQ(empty.after_scans.load(), 0);
}

}  // namespace
}  // namespace bjw
