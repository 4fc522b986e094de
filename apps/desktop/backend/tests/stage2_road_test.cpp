// The stage-2 road of a batch on fakes: a mail server in memory, a scripted
// model server behind the engine, a fake clock. The verdict table drives the
// steps after the model with scripted answers.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "commands/rerun_stage2.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/risk_score.h"
#include "records/json.h"
#include "llm/prompt/report.h"
#include "scan/scan_account.h"
#include "scan_test_support.h"
#include "scripted_model_server.h"
#include "stage2/engine_services_fake.h"
#include "stage2/stage2_road.h"
#include "storage/list_files.h"
#include "test_files.h"
#include "test_places.h"

namespace bjw {
namespace {

// Written by the account's own server (test::account's host): the one whose
// Authentication-Results count.
const std::string kOwnServerPass = "127.0.0.1; spf=pass; dkim=pass; dmarc=pass";

using test::LogCapture;
using test::ScanHarness;

using test::kRoadServer;
using test::kNothing;
using test::ScriptedServer;

// A message whose Reply-To points elsewhere: a soft stage-1 finding that
// always sends it to the model. `authenticated`: DMARC passed for its sender.
MailMessage doubtful(std::string id, std::string from = "anna@shop.example", bool authenticated = true) {
  MailMessage m = test::message(std::move(id), from, "Ihre Bestellung");
  m.headers.push_back({"Reply-To", "kasse@zahlstelle-fremd.test"});
  if (authenticated) m.headers.push_back({"Authentication-Results", kOwnServerPass});
  return m;
}
MailMessage with_body(MailMessage m) {
  m.body_text = "Guten Tag, anbei die Bestaetigung Ihrer Bestellung. Viele Gruesse";
  return m;
}

struct RoadHarness {
  RoadHarness() : h({test::account("anna")}, fake) {
    fake->stage2_api = &server;
    LlmState llm;
    llm.engine_mode = EngineMode::Lemonade;
    llm.selected_model_id = "lemonade:m";
    llm.engine = engine;
    h.state->llm.set(llm);
  }
  MailAccount account() const { return h.state->accounts.copy().at(0); }
  void put(std::uint32_t uid, MailMessage m, bool on_server = true) {
    if (on_server) h.mail->full[m.id] = with_body(m);
    h.mail->put(uid, std::move(m));
  }
  std::vector<std::pair<std::string, std::string>> events_after_batch() const {
    auto all = h.events.events();
    if (!all.empty()) all.erase(all.begin());  // the batch's own "findings-updated"
    return all;
  }
  ScriptedServer server;
  std::shared_ptr<FakeEngineServices> fake = std::make_shared<FakeEngineServices>();
  ScanHarness h;
  std::shared_ptr<Stage2Engine> engine =
      std::make_shared<Stage2Engine>(Stage2Engine::Lemonade{kRoadServer, "m", std::nullopt});
};

const CheckReport* find_report(const FindingRecord& r, std::string_view id) {
  for (const CheckReport& c : r.result.checks)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(Stage2Road, TwoCandidatesAreAnnouncedFetchedRatedAndSavedInTurn) {
  RoadHarness road;
  road.put(1, doubtful("1"));
  road.put(2, doubtful("2", "bob@laden.example"));
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));

  const auto events = road.events_after_batch();
  ASSERT_EQ(events.size(), 4u);
  const std::string account_id = road.account().id.to_string();
  for (int i = 0; i < 2; ++i) {
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(events[2 * i].first, "llm-scan-pending");
    EXPECT_EQ(events[2 * i].second, R"({"accountId":")" + account_id + R"(","messageId":")" + id + R"("})");
    EXPECT_EQ(events[2 * i + 1].first, "findings-updated");
    auto records = from_json<std::vector<FindingRecord>>(events[2 * i + 1].second);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->at(0).message_id, id);
    const CheckReport* model = find_report(records->at(0), "local_llm");
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->ran);
  }
  EXPECT_EQ(road.h.mail->full_fetches, 2);
  EXPECT_EQ(road.server.chats, 2);
  EXPECT_EQ(road.h.tray.calls().size(), 2u);  // after the merge and after the loop
  const auto stored = load_findings_list(road.h.storage);
  ASSERT_EQ(stored.size(), 2u);
  for (const FindingRecord& r : stored) EXPECT_NE(find_report(r, "hidden_filler"), nullptr);
}

TEST(Stage2Road, AMessageGoneBeforeItsFullFetchIsRatedOnItsHeaders) {
  RoadHarness road;
  road.put(1, doubtful("1"), /*on_server=*/false);
  LogCapture commands("commands");
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
  std::vector<std::string> warnings;
  for (const auto& line : commands.lines())
    if (line.starts_with("warning|")) warnings.push_back(line);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning|Voller Body fuer Mail 1 konnte nicht nachgeladen werden, Stufe 2 laeuft mit leerem "
                          "Body weiter: Mail 1 ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem "
                          "anderen Programm abgerufen/geloescht)"}));
  EXPECT_EQ(road.server.chats, 1);
  const auto events = road.events_after_batch();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "findings-updated");
}

TEST(Stage2Road, WithoutAnEngineNoCandidateAndOneTrayRecount) {
  RoadHarness road;
  road.h.state->llm.set(LlmState{.engine_mode = EngineMode::Embedded});
  road.put(1, doubtful("1"));
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
  EXPECT_EQ(road.events_after_batch().size(), 0u);
  EXPECT_EQ(road.h.mail->full_fetches, 0);
  EXPECT_EQ(road.h.tray.calls().size(), 1u);
}

TEST(Stage2Road, AnEngineWithoutCandidatesStillRecountsTheTray) {
  RoadHarness road;
  road.put(1, test::message("1"));  // nothing doubtful
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
  EXPECT_EQ(road.events_after_batch().size(), 0u);
  EXPECT_EQ(road.h.tray.calls().size(), 2u);
}

TEST(Stage2Road, UserVerdictDuringTheModelRequestSurvivesAndADeletionStays) {
  RoadHarness road;
  road.put(1, doubtful("1"));
  road.put(2, doubtful("2"));
  int call = 0;
  road.server.chat = [&]() -> Result<std::string> {
    // The page acts while the model works: a verdict on 1, a deletion of 2.
    road.h.state->findings.write([&](std::vector<FindingRecord>& list) {
      if (call == 0) {
        for (FindingRecord& r : list)
          if (r.message_id == "1") r.user_override = true, r.seen = true;
      } else {
        std::erase_if(list, [](const FindingRecord& r) { return r.message_id == "2"; });
      }
    });
    ++call;
    return std::string(kNothing);
  };
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
  const auto list = road.h.state->findings.copy();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message_id, "1");
  EXPECT_EQ(list[0].user_override, true);
  EXPECT_TRUE(list[0].seen);
  EXPECT_NE(find_report(list[0], "local_llm"), nullptr);
  // The deleted record is still announced, with its stage-2 result.
  const auto events = road.events_after_batch();
  ASSERT_EQ(events.size(), 4u);
  auto last = from_json<std::vector<FindingRecord>>(events[3].second);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at(0).message_id, "2");
  EXPECT_EQ(load_findings_list(road.h.storage).size(), 1u);
}

TEST(Stage2Road, FailedRequestAndUnreadableAnswerRateFromStageOneOnly) {
  struct Row {
    const char* name;
    std::function<Result<std::string>()> chat;
    std::string warning;
  };
  const std::vector<Row> rows = {
      {"request error", [] { return Result<std::string>(fail("Lemonade nicht erreichbar: Verbindung abgelehnt")); },
       "warning|Stufe-2-Pruefung fehlgeschlagen: Lemonade nicht erreichbar: Verbindung abgelehnt"},
      {"unreadable answer", [] { return Result<std::string>("ich weiss es nicht"); },
       "warning|Stufe-2-Antwort nicht auswertbar, wird verworfen: Keine JSON-Antwort im Modell-Output gefunden"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RoadHarness road;
    road.server.chat = row.chat;
    road.put(1, doubtful("1"));
    LogCapture stage2(kStage2LogTarget);
    ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
    EXPECT_EQ(stage2.lines(), (std::vector<std::string>{row.warning}));
    const FindingRecord r = road.h.state->findings.copy().at(0);
    const CheckReport* model = find_report(r, "local_llm");
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->ran);
    EXPECT_EQ(model->detail, "KI-Prüfung fehlgeschlagen – Einstufung nur aus Stufe 1");
    EXPECT_FALSE(r.ai_correction);
    EXPECT_TRUE(road.h.state->learned_clean.copy().empty());
  }
}

TEST(Stage2Road, AbandonedWhileWaitingOnTheReadinessLockFreesItForTheNext) {
  RoadHarness road;
  road.put(1, doubtful("1"));
  auto& lock = *std::get<Stage2Engine::Lemonade>(road.engine->kind).request_lock;
  ASSERT_TRUE(lock.try_lock());  // another check is making the server ready
  std::stop_source abort;
  std::atomic<bool> abandoned{false};
  std::thread batch([&] {
    const StopToken stop = StopToken::make(road.h.clock, abort.get_token());
    abandoned = !catch_abandoned(stop, [&] { return scan_account(*road.h.app, road.account().id, stop); });
  });
  // The batch announces its candidate and then waits at the lock.
  for (int i = 0; i < 5000 && road.events_after_batch().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(road.events_after_batch().size(), 1u);
  abort.request_stop();
  batch.join();
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(road.server.chats, 0);
  lock.unlock();
  // The next batch (the same message again) gets through: the lock is free.
  road.h.state->accounts.write([](auto& accounts) { accounts[0].last_seen_uid.reset(); });
  ASSERT_TRUE(scan_account(*road.h.app, road.account().id, road.h.token()));
  EXPECT_EQ(road.server.chats, 1);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// ---- the verdict table ---------------------------------------------------------

struct VerdictRow {
  const char* name;
  Lang lang;
  std::optional<Stage2Verdict> verdict;  // none: the request failed
  bool earlier = true;                   // the record has a stage-1 finding
  bool blocklisted = false;              // plus a hard `blocklist` finding
  bool authenticated = true;
  std::string detail;
  bool ran = true;
  std::optional<AiCorrection> correction;
  bool learned = false;
  std::size_t model_findings = 0;
};

Stage2Verdict verdict_with(float confidence) {
  return {Stage2Verdict::Finding{{ThreatCategory::Phishing, confidence, "Gefälschte Anmeldung", FindingStage::LocalLlm}}};
}
Stage2Verdict nothing() { return {Stage2Verdict::Nothing{}}; }
Stage2Verdict lifted(float confidence) { return {Stage2Verdict::FalsePositive{"bekannter Shop", confidence}}; }

// A POP3 listing names no attachments; the whole message rates them before
// the model is asked, which is told of the finding, and the record keeps it.
TEST(Stage2Road, TheWholeMessagesAttachmentsAreRatedAndToldToTheModel) {
  RoadHarness road;
  const MailAccount account = road.account();
  MailMessage listed = test::message("9", "anna@shop.example", "Ihre Rechnung");
  listed.parts_unknown = true;
  ScanContext ctx = make_scan_context(*road.h.state, account);
  FindingRecord record =
      build_finding_record(account, listed, rate_message(listed, ctx, account).result, GateDecision{}, std::nullopt, 1);
  ASSERT_FALSE(find_report(record, "attachments")->ran);
  MailMessage whole = with_body(listed);
  whole.parts_unknown = false;
  whole.attachments = {{"rechnung.pdf", "application/pdf", 10, {"rechnung.exe"}}};
  bool told = false;
  const FindingRecord out = finish_stage2_record(
      *road.h.app, ctx, account, record, whole, [&](const std::vector<ScanFinding>& earlier, const SenderTrustContext&) {
        told = std::ranges::any_of(earlier, [](const ScanFinding& f) { return f.category == ThreatCategory::MalwareAttachment; });
        return Stage2Outcome{std::nullopt, "Lemonade nicht erreichbar"};
      });
  EXPECT_TRUE(told);
  const CheckReport* rated = find_report(out, "attachments");
  ASSERT_NE(rated, nullptr);
  EXPECT_TRUE(rated->ran);
  EXPECT_EQ(rated->findings.size(), 2u);  // the risky name, and the part's two names
  EXPECT_NE(out.risk_band, "Green");
}

// The header pass rated an .exe that the whole message names otherwise (a
// server that read other fields, a message changed on the server): the
// record keeps the header pass's finding and its rating, with or without the
// model's verdict.
TEST(Stage2Road, TheWholeMessageNeverClearsTheHeaderPasssAttachmentFinding) {
  RoadHarness road;
  const MailAccount account = road.account();
  MailMessage listed = test::message("9", "anna@shop.example", "Ihre Rechnung");
  listed.attachments = {{"rechnung.exe", "application/pdf", 10}};
  ScanContext ctx = make_scan_context(*road.h.state, account);
  Stage1Rating rating = rate_message(listed, ctx, account);
  const GateDecision gate = stage2_gate(rating.result, false, false, true, kGerman);
  FindingRecord record = build_finding_record(account, listed, rating.result, gate, std::nullopt, 1);
  ASSERT_EQ(find_report(record, "attachments")->findings.size(), 1u);
  MailMessage whole = with_body(listed);
  whole.attachments = {{"rechnung.pdf", "application/pdf", 10}};
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    const FindingRecord out =
        finish_stage2_record(*road.h.app, ctx, account, record, whole, [&](const std::vector<ScanFinding>&, const SenderTrustContext&) {
          return answered ? Stage2Outcome{nothing(), {}} : Stage2Outcome{std::nullopt, "Lemonade nicht erreichbar"};
        });
    const CheckReport* rated = find_report(out, "attachments");
    ASSERT_NE(rated, nullptr);
    EXPECT_EQ(rated->findings, find_report(record, "attachments")->findings);
    EXPECT_EQ(rated->detail, "1 Anhang/Anhänge geprüft: rechnung.pdf – keine auffälligen Dateitypen (1 Fund/Funde aus "
                             "der Prüfung der Kopfzeilen beibehalten)");
    EXPECT_GE(out.risk_score, record.risk_score);
    EXPECT_EQ(out.risk_band, "Orange");
  }
}

TEST(Stage2Verdict, Table) {
  const std::vector<VerdictRow> rows = {
      {"Finding", kGerman, verdict_with(0.8f), true, false, true, "Gefälschte Anmeldung", true, std::nullopt, false, 1},
      {"Nothing, no earlier findings", kGerman, nothing(), false, false, true, "keine Auffälligkeit erkannt"},
      {"Nothing, no earlier findings (en)", kEnglish, nothing(), false, false, true, "nothing suspicious detected"},
      {"Nothing with earlier findings", kGerman, nothing(), true, false, true,
       "keine zusätzliche Bedrohungsart erkannt – die Einstufung stammt von den bereits oben gelisteten Funden, "
       "nicht von diesem Check"},
      {"Nothing with earlier findings (en)", kEnglish, nothing(), true, false, true,
       "no additional threat type detected – the classification comes from the findings already listed above, not "
       "from this check"},
      {"FalsePositive 0.65 (en)", kEnglish, lifted(0.65f), true, false, true,
       "AI considers the existing suspicion possibly unfounded, but with too low confidence (65%) for an automatic "
       "correction – bekannter Shop"},
      {"FalsePositive 0.65", kGerman, lifted(0.65f), true, false, true,
       "KI hält die bestehende Verdachtsmarkierung für möglicherweise unbegründet, aber mit zu geringer Konfidenz "
       "(65%) für eine automatische Korrektur – bekannter Shop"},
      {"FalsePositive 0.7, soft findings: corrected and learned", kGerman, lifted(0.7f), true, false, true,
       "KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – bekannter Shop", true,
       AiCorrection{"bekannter Shop", 0.7f}, true},
      {"FalsePositive 0.7 (en)", kEnglish, lifted(0.7f), true, false, true,
       "AI correction: existing suspicion lifted as unfounded – bekannter Shop", true,
       AiCorrection{"bekannter Shop", 0.7f}, true},
      {"FalsePositive 0.7 for an unauthenticated sender: corrected, not learned", kGerman, lifted(0.7f), true, false,
       false, "KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – bekannter Shop", true,
       AiCorrection{"bekannter Shop", 0.7f}, false},
      {"FalsePositive 0.9 with a blocklist finding", kGerman, lifted(0.9f), true, true, true,
       "KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – bekannter Shop"},
      {"failed request", kGerman, std::nullopt, true, false, true,
       "KI-Prüfung fehlgeschlagen – Einstufung nur aus Stufe 1", false},
      {"failed request (en)", kEnglish, std::nullopt, true, false, true, "AI check failed – rating from stage 1 only",
       false},
  };
  for (const VerdictRow& row : rows) {
    SCOPED_TRACE(row.name);
    RoadHarness road;
    road.h.state->language.set(row.lang);
    const MailAccount account = road.account();
    MailMessage message = row.earlier ? doubtful("9", "anna@shop.example", row.authenticated)
                                      : test::message("9", "anna@shop.example", "Ihre Bestellung");
    if (!row.earlier && row.authenticated)
      message.headers.push_back({"Authentication-Results", kOwnServerPass});
    ScanContext ctx = make_scan_context(*road.h.state, account);
    const Stage1Rating rating = rate_message(message, ctx, account);
    ScanResult result = rating.result;
    ASSERT_EQ(result.findings.empty(), !row.earlier);
    if (row.blocklisted)
      push_check_report(result, CheckReport{"blocklist", "Blockliste", true, "gelistet",
                                            {{ThreatCategory::Blocklisted, 0.9f, "gelistet", FindingStage::Heuristic}}});
    FindingRecord record = build_finding_record(account, message, std::move(result), GateDecision{}, std::nullopt, 1);
    const MailMessage whole = with_body(message);

    bool told_authenticated = false;
    const FindingRecord out = finish_stage2_record(
        *road.h.app, ctx, account, record, whole,
        [&](const std::vector<ScanFinding>& earlier, const SenderTrustContext& trust) {
          EXPECT_EQ(earlier.empty(), !row.earlier);
          told_authenticated = trust.authenticated;
          return Stage2Outcome{row.verdict, row.verdict ? "" : "Lemonade nicht erreichbar"};
        });
    EXPECT_EQ(told_authenticated, row.authenticated);
    const CheckReport* model = find_report(out, "local_llm");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->detail, row.detail);
    EXPECT_EQ(model->ran, row.ran);
    EXPECT_EQ(model->findings.size(), row.model_findings);
    EXPECT_EQ(out.ai_correction, row.correction);
    EXPECT_EQ(out.risk_score, compute_risk_score(out.result));
    const auto learned = road.h.state->learned_clean.copy();
    ASSERT_EQ(learned.size(), row.learned ? 1u : 0u);
    if (row.learned) {
      EXPECT_EQ(learned[0].from_domain, "shop.example");
      EXPECT_EQ(learned[0].reason, "bekannter Shop");
      EXPECT_EQ(learned[0].confirmed_by, ConfirmationSource::Ai);
      EXPECT_EQ(learned[0].confirm_count, 1u);
      EXPECT_EQ(learned[0].subject, "Ihre Bestellung");
    }
    // The order of the reports after stage 2.
    std::vector<std::string> tail;
    for (std::size_t i = out.result.checks.size() - 8; i < out.result.checks.size(); ++i)
      tail.push_back(out.result.checks[i].id);
    EXPECT_EQ(tail, (std::vector<std::string>{"link_mismatch", "body_signals", "body_brand_mismatch", "callback_scam",
                                              "hidden_filler", "learned_clean", "local_llm", "sender_trust"}));
  }
}

// Every body check of the check table reaches the model in the scan's road
// and in the re-run of the stored record alike, as a body finding: the
// re-run sends the fresh finding, never the stored one as a stage-1 finding.
TEST(Stage2Road, EveryBodyCheckOfTheTableReachesThePromptInTheScanAndTheRerun) {
  // A body that fires the check, for each body check the table lists.
  struct Body {
    std::string text;
    std::optional<std::string> html;
  };
  const std::map<std::string_view, Body> firing = {
      {check_id::kLinkMismatch, {"Hallo", "<a href=\"https://evil.test/\">bank.example</a>"}},
      {check_id::kBodySignals, {"pay to bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq now", std::nullopt}},
      {check_id::kBodyBrandMismatch, {"Mit freundlichen Grüßen, Ihr PayPal-Team", std::nullopt}},
      {check_id::kCallbackScam, {"Ihr Konto wird gesperrt, rufen Sie +49 30 1234 5678 an", std::nullopt}},
      {check_id::kHiddenFiller, {"Angebot", "<div style=\"height:3000px\">Angebot</div>"}},
  };
  ASSERT_FALSE(body_check_ids().empty());
  for (std::string_view id : body_check_ids()) {
    SCOPED_TRACE(std::string(id));
    const auto fire = firing.find(id);
    ASSERT_NE(fire, firing.end()) << "no message in this table fires the body check " << id;
    RoadHarness road;
    const MailAccount account = road.account();
    const MailMessage headers = doubtful("1");
    MailMessage whole = headers;
    whole.body_text = fire->second.text;
    whole.body_html = fire->second.html;
    road.h.mail->full[whole.id] = whole;
    road.h.mail->put(1, headers);

    ASSERT_TRUE(scan_account(*road.h.app, account.id, road.h.token()));
    ASSERT_EQ(road.server.prompts.size(), 1u);
    FindingRecord stored = road.h.state->findings.copy().at(0);
    CheckReport* report = nullptr;
    for (CheckReport& c : stored.result.checks)
      if (c.id == id) report = &c;
    ASSERT_NE(report, nullptr);
    ASSERT_FALSE(report->findings.empty()) << "the row's message does not fire the check";
    for (const ScanFinding& f : report->findings) EXPECT_NE(road.server.prompts[0].find(f.reason), std::string::npos);

    // The stored report holds a finding the fresh run does not give.
    report->findings.push_back({ThreatCategory::Phishing, 0.5f, "alter Fund von " + std::string(id),
                                FindingStage::Heuristic});
    stored.result.findings = rebuild_flat_findings(stored.result.checks);
    road.h.state->findings.set({stored});
    const FullMessageFetch fetch = [&](ProtocolDto, const MailServerConfig&, std::string_view, const std::unordered_set<std::string>&, std::optional<std::uint32_t>,
                                       const StopToken&) -> Result<MailMessage> { return whole; };
    ASSERT_TRUE(rerun_stage2_check(*road.h.app, account.id, "1", road.h.token(), fetch));
    ASSERT_EQ(road.server.prompts.size(), 2u);
    EXPECT_EQ(road.server.prompts[1].find("alter Fund"), std::string::npos);
    EXPECT_EQ(road.server.prompts[1], road.server.prompts[0]);
  }
}

// The page tells a header-only rating by the body checks' ids; it cannot read this
// table, so its own list is held to it here.
TEST(Stage2Road, ThePagesBodyCheckListIsTheTables) {
  const std::string model =
      test::read_file(std::filesystem::path(places::source_dir) / "apps/desktop/src/views/findings-model.js");
  const std::string_view head = "export const BODY_CHECKS = [";
  const std::size_t start = model.find(head);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = model.find(']', start);
  ASSERT_NE(end, std::string::npos);
  std::vector<std::string> page;
  const std::string list = model.substr(start + head.size(), end - start - head.size());
  for (std::size_t at = list.find('"'); at != std::string::npos; at = list.find('"', at)) {
    const std::size_t close = list.find('"', at + 1);
    ASSERT_NE(close, std::string::npos);
    page.emplace_back(list.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  const std::vector<std::string> table(body_check_ids().begin(), body_check_ids().end());
  EXPECT_EQ(page, table);
}

}  // namespace
}  // namespace bjw
