// The stage-2 road end to end: account scans against a real Dovecot on
// 127.0.0.1, the model once in process (a tiny scripted GGUF model) and once
// behind the scripted model server on 127.0.0.1; skipped when Dovecot cannot
// start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../scan_test_support.h"
#include "fake_lemonade_server.h"
#include "llm/server/lemonade_http_api.h"
#include "mail/dovecot/dovecot_peer.h"
#include "peer_required.h"
#include "commands/scan_commands.h"
#include "records/json.h"
#include "stage2/stage2_road.h"
#include "storage/list_files.h"
#include "scan/scan_account.h"
#include "stage2/engine_services_fake.h"
#include "tiny_models.h"

namespace bjw {
namespace {

// Hands every call to the real mail access; before the first full fetch of
// `gone_id` it has that message expunged, as another program might.
class ExpungingMail final : public MailAccess {
 public:
  ExpungingMail(std::shared_ptr<MailAccess> real, std::function<void(const std::string&)> expunge)
      : real_(std::move(real)), expunge_(std::move(expunge)) {}
  std::string gone_id;

  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& c, std::optional<std::uint32_t> last,
                                             std::size_t cap, std::stop_token stop) override {
    return real_->imap_fetch_new_headers(c, last, cap, stop);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& c, std::stop_token stop) override {
    return real_->imap_existing_uids(c, stop);
  }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& c, const std::unordered_set<std::string>& seen,
                                             std::size_t cap, std::stop_token stop) override {
    return real_->pop3_fetch_new_headers(c, seen, cap, stop);
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& c, std::stop_token stop) override {
    return real_->pop3_existing_uidls(c, stop);
  }
  Result<MailMessage> fetch_full_message(const AccountServer& s, std::string_view id,
                                         const std::unordered_set<std::string>& listed, std::stop_token stop) override {
    if (id == gone_id) expunge_(gone_id);
    return real_->fetch_full_message(s, id, listed, stop);
  }

 private:
  std::shared_ptr<MailAccess> real_;
  std::function<void(const std::string&)> expunge_;
};

class Stage2Dovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
    auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", kUser));
    ASSERT_EQ(rc, 0) << out;
  }

  static constexpr const char* kUser = "imap@example.org";

  // A shop's order confirmation whose Reply-To points elsewhere: doubtful enough for the model.
  static void save_doubtful(int i) {
    auto [out, rc] = peer_.save(
        kUser, fmt::format("From: <bestellung{0}@shop.example>\r\nReply-To: <kasse@zahlstelle-fremd.test>\r\n"
                           "Subject: Bestellung {0}\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                           "Message-ID: <o{0}@shop.example>\r\n\r\nGuten Tag, Ihre Bestellung {0} ist unterwegs.\r\n",
                           i));
    ASSERT_EQ(rc, 0) << out;
  }

  struct Run {
    MailAccount account = test::account("peer");
    std::unique_ptr<test::ScanHarness> h;
    std::shared_ptr<FakeEngineServices> services = std::make_shared<FakeEngineServices>();
    std::shared_ptr<ExpungingMail> mail;
  };
  static Run make_run(std::shared_ptr<Stage2Engine> engine) {
    Run run;
    run.account.server = account_from_input(ProtocolDto::Imap, "localhost", peer_.imaps, kUser, peer_.password);
    run.mail = std::make_shared<ExpungingMail>(real_mail_access(), [](const std::string& uid) {
      peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX uid {}", kUser, uid));
    });
    run.h = std::make_unique<test::ScanHarness>(std::vector<MailAccount>{run.account}, 300, run.services, run.mail);
    run.h->state->llm.set(LlmState{.engine_mode = EngineMode::Lemonade, .engine = std::move(engine)});
    return run;
  }

  // Two candidates: pending(1), updated([r1]), pending(2), updated([r2]), each
  // record rated by the model; the third candidate expunged before its full
  // fetch is rated on its headers with one warning.
  static void two_candidates_and_one_gone(std::shared_ptr<Stage2Engine> engine, const std::string& model_detail,
                                          LemonadeApi* server = nullptr) {
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(save_doubtful(i));
    Run run = make_run(std::move(engine));
    run.services->stage2_api = server;
    test::LogCapture commands("commands");
    // UIDs count on across tests; the third of this batch is the one to go.
    auto uids = run.h->app->mail->imap_existing_uids(run.account.server.config, {});
    ASSERT_TRUE(uids);
    ASSERT_EQ(uids->size(), 3u);
    std::vector<std::string> ids(uids->begin(), uids->end());
    std::ranges::sort(ids, {}, [](const std::string& s) { return std::stoul(s); });
    run.mail->gone_id = ids[2];

    Result<ScanCounts> counts = scan_account(*run.h->app, run.account.id, run.h->token());
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->scanned, 3u);

    auto events = run.h->events.events();
    ASSERT_GE(events.size(), 7u);
    events.erase(events.begin());  // the batch's records
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[2 * i].first, "llm-scan-pending");
      EXPECT_EQ(events[2 * i].second, fmt::format(R"({{"accountId":"{}","messageId":"{}"}})",
                                                  run.account.id.to_string(), ids[i]));
      EXPECT_EQ(events[2 * i + 1].first, "findings-updated");
      auto records = from_json<std::vector<FindingRecord>>(events[2 * i + 1].second);
      ASSERT_TRUE(records);
      ASSERT_EQ(records->size(), 1u);
      EXPECT_EQ(records->at(0).message_id, ids[i]);
      const auto model = std::ranges::find(records->at(0).result.checks, std::string("local_llm"), &CheckReport::id);
      ASSERT_NE(model, records->at(0).result.checks.end());
      EXPECT_TRUE(model->ran);
      EXPECT_EQ(model->detail.substr(0, model_detail.size()), model_detail);
    }
    std::vector<std::string> warnings;
    for (const auto& line : commands.lines())
      if (line.starts_with("warning|Voller Body")) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], fmt::format("warning|Voller Body fuer Mail {0} konnte nicht nachgeladen werden, Stufe 2 "
                                       "laeuft mit leerem Body weiter: Mail {0} ist auf dem Server nicht mehr "
                                       "vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)",
                                       ids[2]));
    // The expunged message leaves the list with the reconcile at the end.
    EXPECT_EQ(run.h->state->findings.copy().size(), 2u);
  }

  // A scan with the model, the user's verdict on the first message and the
  // seen flag on the second, then a rescan: the model is asked again for both
  // with the events of a scan, verdict and seen flag stay, and the correction
  // that the model gives again stands with its body reports. (The senders are
  // not authenticated, so the correction teaches the learned list nothing and
  // the rescan's stage 1 rates them as the scan did.)
  static void rescan_asks_the_model_again(std::shared_ptr<Stage2Engine> engine, LemonadeApi* server = nullptr) {
    for (int i = 1; i <= 2; ++i) ASSERT_NO_FATAL_FAILURE(save_doubtful(i));
    Run run = make_run(std::move(engine));
    run.services->stage2_api = server;
    ASSERT_TRUE(scan_account(*run.h->app, run.account.id, run.h->token()));
    const std::vector<FindingRecord> scanned = run.h->state->findings.copy();
    ASSERT_EQ(scanned.size(), 2u);
    for (const FindingRecord& r : scanned) ASSERT_TRUE(r.ai_correction) << r.message_id;
    ASSERT_TRUE(run.h->state->learned_clean.copy().empty());
    run.h->state->findings.write([](auto& list) {
      list[0].user_override = true;
      list[1].seen = true;
    });
    const std::size_t before = run.h->events.events().size();

    const ScanCounts counts = rescan_now(*run.h->app, run.h->token());
    EXPECT_EQ(counts.scanned, 2u);
    EXPECT_TRUE(counts.failed_accounts.empty());
    auto events = run.h->events.events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    // The count rated so far comes while stage 1 rates (how often depends on
    // the time it takes), the whole count last, before the batch's records.
    ASSERT_FALSE(events.empty());
    const auto progress_begin = events.begin() + 1;
    const auto progress_end = std::find_if(progress_begin, events.end(),
                                           [](const auto& e) { return e.first != "rescan-progress"; });
    ASSERT_NE(progress_begin, progress_end);
    EXPECT_EQ(*(progress_end - 1), (std::pair<std::string, std::string>{"rescan-progress", R"({"rated":2})"}));
    events.erase(progress_begin, progress_end);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"rescan-listed", R"({"count":2})"}));
    EXPECT_EQ(events[1].first, "findings-updated");  // the batch's stage-1 records
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[2 + 2 * i],
                (std::pair<std::string, std::string>{
                    "llm-scan-pending", llm_scan_pending_payload(run.account.id, scanned[i].message_id)}));
      EXPECT_EQ(events[3 + 2 * i].first, "findings-updated");
    }
    const std::vector<FindingRecord> after = run.h->state->findings.copy();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].user_override, true);
    EXPECT_TRUE(after[1].seen);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(after[i].message_id, scanned[i].message_id);  // replaced in place
      EXPECT_EQ(after[i].ai_correction, scanned[i].ai_correction);
      EXPECT_EQ(after[i].risk_band, scanned[i].risk_band);
      std::vector<std::string> ran;
      for (const CheckReport& c : after[i].result.checks)
        if (c.ran) ran.push_back(c.id);
      for (const char* id : {"link_mismatch", "body_signals", "body_brand_mismatch", "callback_scam", "hidden_filler",
                             "local_llm"})
        EXPECT_NE(std::ranges::find(ran, id), ran.end()) << id;
    }
    EXPECT_EQ(load_findings_list(run.h->storage), after);
  }

  static inline test::DovecotPeer peer_;
};

TEST_F(Stage2Dovecot, InProcessModel) {
  std::shared_ptr<LoadedModel> model = test::load_tiny(test::json_model_script());
  ASSERT_NE(model, nullptr);
  two_candidates_and_one_gone(std::make_shared<Stage2Engine>(Stage2Engine::Embedded{model, false}),
                              "Gef\xC3\xA4lschte PayPal-Anmeldung");
}

TEST_F(Stage2Dovecot, ModelServer) {
  test::FakeLemonadeServer server([](const test::LoggedRequest& r) {
    if (r.path == "health") return test::json(R"({"version":"9.0","model_loaded":"m"})");
    return test::json(
        R"({"choices":[{"message":{"content":"{\"category\": \"None\", \"confidence\": 0, \"reason\": \"ok\"}"}}]})");
  });
  ASSERT_TRUE(server.running());
  LemonadeHttpApi api(LemonadeDiscovery{});
  auto engine = std::make_shared<Stage2Engine>(
      Stage2Engine::Lemonade{LemonadeClient{server.url(), std::nullopt}, "m", std::nullopt});
  two_candidates_and_one_gone(engine, "keine zus\xC3\xA4tzliche Bedrohungsart erkannt", &api);
  int chats = 0;
  for (const auto& call : server.calls()) chats += call == "POST chat/completions";
  EXPECT_EQ(chats, 3);
}

// The model lifts the shop's mail as harmless, in process and on the server.
std::vector<std::string> lifting_script() {
  return {"chain", "{\"category\": \"FalsePositive\", ", "\"confidence\": 0.9, ", "\"reason\": \"Bekannter Versand\"}"};
}

TEST_F(Stage2Dovecot, RescanAsksTheInProcessModelAgain) {
  std::shared_ptr<LoadedModel> model = test::load_tiny(lifting_script());
  ASSERT_NE(model, nullptr);
  rescan_asks_the_model_again(std::make_shared<Stage2Engine>(Stage2Engine::Embedded{model, false}));
}

TEST_F(Stage2Dovecot, RescanAsksTheModelServerAgain) {
  test::FakeLemonadeServer server([](const test::LoggedRequest& r) {
    if (r.path == "health") return test::json(R"({"version":"9.0","model_loaded":"m"})");
    return test::json(R"({"choices":[{"message":{"content":"{\"category\": \"FalsePositive\", )"
                      R"(\"confidence\": 0.9, \"reason\": \"Bekannter Versand\"}"}}]})");
  });
  ASSERT_TRUE(server.running());
  LemonadeHttpApi api(LemonadeDiscovery{});
  rescan_asks_the_model_again(std::make_shared<Stage2Engine>(
                                  Stage2Engine::Lemonade{LemonadeClient{server.url(), std::nullopt}, "m", std::nullopt}),
                              &api);
  int chats = 0;
  for (const auto& call : server.calls()) chats += call == "POST chat/completions";
  EXPECT_EQ(chats, 4);  // two in the scan, two in the rescan
}

TEST_F(Stage2Dovecot, WithoutAnEngineNoPendingEventAndOneTrayRecount) {
  for (int i = 1; i <= 2; ++i) ASSERT_NO_FATAL_FAILURE(save_doubtful(i));
  Run run = make_run(nullptr);
  Result<ScanCounts> counts = scan_account(*run.h->app, run.account.id, run.h->token());
  ASSERT_TRUE(counts) << counts.error().message;
  const auto events = run.h->events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "findings-updated");
  EXPECT_EQ(run.h->tray.calls().size(), 1u);
}

}  // namespace
}  // namespace bjw
