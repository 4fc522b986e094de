// The user's verdict and the re-run's refusals, on a temporary configuration
// folder, a fake full-message fetch and fake engine services.
#include <gtest/gtest.h>

#include <set>

#include "commands/rerun_stage2.h"
#include "commands/verdict_commands.h"
#include "heuristics/report_texts.h"
#include "records/json.h"
#include "scan_test_support.h"
#include "stage2/engine_services_fake.h"
#include "storage/list_files.h"
#include "error_shown.h"

namespace bjw {
namespace {

using test::LogCapture;
using test::ScanHarness;

FindingRecord stored_finding(const Uuid& account, std::string id, std::string from, bool with_finding) {
  FindingRecord r;
  r.account_id = account;
  r.message_id = std::move(id);
  r.from_address = std::move(from);
  r.subject = "Rechnung 2024 Nr. 17";
  r.seen = false;
  if (with_finding) {
    CheckReport report{.id = "content_signals", .label = "Inhalt", .ran = true, .detail = "", .findings = {}};
    report.findings.push_back({ThreatCategory::Phishing, 0.5f, "Grund", FindingStage::Heuristic});
    r.result.findings = report.findings;
    r.result.checks.push_back(report);
  }
  return r;
}

// Written by the account's own server (test::account's host): the one whose
// Authentication-Results count.
const std::string kOwnServerPass = "127.0.0.1; spf=pass; dkim=pass; dmarc=pass";

// Counts the fetches; answers a PayPal-claiming body or `error`. From the
// stored record's sender when `state` is given (authenticated by the own
// server unless its id is in `unauthenticated`), else from x@y.de.
struct FakeFetch {
  int calls = 0;
  std::optional<std::string> error;
  const AppState* state = nullptr;
  std::set<std::string> unauthenticated;
  FullMessageFetch fn() {
    return [this](ProtocolDto, const MailServerConfig&, std::string_view id, const std::unordered_set<std::string>&, std::optional<std::uint32_t>, const StopToken&) -> Result<MailMessage> {
      ++calls;
      if (error) return fail(*error);
      std::string from = "x@y.de";
      if (state)
        for (const FindingRecord& r : state->findings.copy())
          if (r.message_id == id) from = r.from_address;
      MailMessage m = test::message(std::string(id), from, "Hallo");
      if (state && !unauthenticated.contains(std::string(id)))
        m.headers.insert(m.headers.begin(), {"Authentication-Results", kOwnServerPass});
      m.body_text = "Ihr PayPal Konto wurde gesperrt.";
      return m;
    };
  }
};

TEST(SetUserOverride, VerdictsAndWhatIsLearned) {
  const MailAccount acc = test::account("a");
  ScanHarness h({acc});
  FakeFetch fetch{.state = h.state.get()};
  h.state->findings.set({stored_finding(acc.id, "1", "Anna@Shop.EXAMPLE", true), stored_finding(acc.id, "2", "Bob@Plain.de", false),
                         stored_finding(acc.id, "3", "weird@", true), stored_finding(acc.id, "4", "NoAt", true)});
  h.state->learned_spam.set({{"bob@plain.de", "plain.de", "fp", {}, 1}, {"anna@shop.example", "shop.example", "fp", {}, 1}});

  // An unknown pair: an error, nothing saved or learned.
  for (const auto& [id, message] : {std::pair{acc.id, std::string("99")}, std::pair{Uuid::new_v4(), std::string("1")}}) {
    auto unknown = set_user_override(*h.app, id, message, false, {}, fetch.fn());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Mail nicht gefunden");
  }
  EXPECT_TRUE(load_findings_list(h.storage).empty());
  EXPECT_EQ(h.state->learned_spam.copy().size(), 2u);

  // Not spam without findings: the address's learned spam entry goes, nothing is learned clean.
  EXPECT_EQ(set_user_override(*h.app, acc.id, "2", false, {}, fetch.fn()), std::nullopt);
  EXPECT_EQ(h.state->learned_spam.copy().size(), 1u);
  EXPECT_TRUE(h.state->learned_clean.copy().empty());

  // Not spam with findings: the domain in lower case, the labels with findings.
  h.state->language.set(kEnglish);
  auto clean = set_user_override(*h.app, acc.id, "1", false, {}, fetch.fn());
  EXPECT_EQ(clean, (LearnFeedbackDto{"clean", "shop.example", {"content_signals"}, "anna@shop.example", false, "domain"}));
  ASSERT_EQ(h.state->learned_clean.copy().size(), 1u);
  EXPECT_EQ(h.state->learned_clean.copy()[0].reason, "manually marked as harmless by the user");
  // What the note means, so that a report line shows it in the reader's language.
  EXPECT_EQ(h.state->learned_clean.copy()[0].reason_text, Said(TextId::learned_clean_user_marked).ref());
  EXPECT_EQ(load_learned_clean_list(h.storage), h.state->learned_clean.copy());
  EXPECT_EQ(h.state->learned_clean.copy()[0].confirmed_by, ConfirmationSource::User);
  EXPECT_TRUE(h.state->learned_spam.copy().empty());
  EXPECT_EQ(load_learned_spam_list(h.storage), h.state->learned_spam.copy());

  // An address ending in "@" has no domain; one without "@" is its own domain.
  EXPECT_EQ(set_user_override(*h.app, acc.id, "3", false, {}, fetch.fn()), std::nullopt);
  EXPECT_EQ(set_user_override(*h.app, acc.id, "4", false, {}, fetch.fn()), (LearnFeedbackDto{"clean", "noat", {"content_signals"}, "noat", false, "domain"}));
  EXPECT_EQ(h.state->learned_clean.copy().size(), 2u);

  // Spam twice, in different case: one lower-case entry at the end, brands
  // from the fetched body; the changed verdict gives back the older version's
  // entry that its not-spam took away.
  auto spam = set_user_override(*h.app, acc.id, "1", true, {}, fetch.fn());
  EXPECT_EQ(spam, (LearnFeedbackDto{"spam", "shop.example", {}, "anna@shop.example", false, "domain"}));
  h.state->findings.write([](auto& list) { list[0].from_address = "ANNA@shop.example"; });
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "1", true, {}, fetch.fn()));
  const auto learned = h.state->learned_spam.copy();
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].from_address, "anna@shop.example");
  EXPECT_EQ(learned[0].from_domain, "shop.example");
  EXPECT_EQ(learned[0].subject_fingerprint, "rechnung # nr. #");
  EXPECT_EQ(learned[0].brand_names, std::vector<std::string>{"paypal"});
  EXPECT_EQ(load_learned_spam_list(h.storage), learned);
  EXPECT_EQ(learned[0].verdicts, (std::vector<VerdictOrigin>{{}, {acc.id, "1"}}));
  EXPECT_FALSE(learned[0].sender_unproven);
  EXPECT_EQ(fetch.calls, 6);
  // The changed verdict took back its own clean confirmation; the other clean
  // entry stays; the verdict stands and nothing else changed.
  ASSERT_EQ(h.state->learned_clean.copy().size(), 1u);
  EXPECT_EQ(h.state->learned_clean.copy()[0].from_domain, "noat");
  const FindingRecord now = h.state->findings.copy()[0];
  EXPECT_EQ(now.user_override, true);
  EXPECT_FALSE(now.seen);

  // Withdrawn: the verdict is gone and so is what it taught, which the answer
  // says; the older version's entry it replaced is back as it was.
  EXPECT_EQ(set_user_override(*h.app, acc.id, "1", std::nullopt, {}, fetch.fn()),
            (LearnFeedbackDto{"unlearned_spam", "shop.example", {}, "anna@shop.example", false}));
  EXPECT_EQ(h.state->findings.copy()[0].user_override, std::nullopt);
  EXPECT_EQ(load_findings_list(h.storage)[0].user_override, std::nullopt);
  const std::vector<LearnedSpamEntry> anna_before{{"anna@shop.example", "shop.example", "fp", {}, 1}};
  EXPECT_EQ(h.state->learned_spam.copy(), anna_before);
  EXPECT_EQ(load_learned_spam_list(h.storage), anna_before);
  EXPECT_EQ(set_user_override(*h.app, acc.id, "1", std::nullopt, {}, fetch.fn()), std::nullopt);
  EXPECT_TRUE(h.events.events().empty());  // the page updates itself from the answer
}

// A reset takes back what its own verdict taught: entries that other
// verdicts, an older version or the model stand behind stay.
TEST(SetUserOverride, AResetTakesBackOnlyWhatItsVerdictTaught) {
  const MailAccount acc = test::account("a");
  ScanHarness h({acc});
  FakeFetch fetch{.state = h.state.get()};
  h.state->findings.set({stored_finding(acc.id, "old", "x@bad.example", true), stored_finding(acc.id, "b", "y@bad2.example", true),
                         stored_finding(acc.id, "c", "Y@bad2.example", true), stored_finding(acc.id, "d", "news@shop.example", true),
                         stored_finding(acc.id, "e", "Lotto.Gewinner2026@gmail.com", true)});
  const LearnedSpamEntry older{"x@bad.example", "bad.example", "fp", {}, 1};
  const LearnedCleanEntry by_model{"shop.example", "KI", ConfirmationSource::Ai, 5, "", {"Phishing"}, 1};
  h.state->learned_spam.set({older});
  h.state->learned_clean.set({by_model});

  // An entry of an older version keeps standing behind the address.
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "old", true, {}, fetch.fn()));
  EXPECT_EQ(h.state->learned_spam.copy()[0].verdicts, (std::vector<VerdictOrigin>{{}, {acc.id, "old"}}));
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "old", std::nullopt, {}, fetch.fn()));
  EXPECT_EQ(h.state->learned_spam.copy(), std::vector<LearnedSpamEntry>{older});

  // Two verdicts on one address: the entry goes with the last of them.
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "b", true, {}, fetch.fn()));
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "c", true, {}, fetch.fn()));
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "b", std::nullopt, {}, fetch.fn()));
  ASSERT_EQ(h.state->learned_spam.copy().size(), 2u);
  EXPECT_EQ(h.state->learned_spam.copy()[1].verdicts, (std::vector<VerdictOrigin>{{acc.id, "c"}}));
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "c", std::nullopt, {}, fetch.fn()));
  ASSERT_EQ(h.state->learned_spam.copy().size(), 1u);
  EXPECT_EQ(h.state->learned_spam.copy()[0].from_address, "x@bad.example");

  // A not-spam verdict given twice confirms once; its reset leaves the model's confirmation.
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "d", false, {}, fetch.fn()));
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "d", false, {}, fetch.fn()));
  ASSERT_EQ(h.state->learned_clean.copy().size(), 1u);
  EXPECT_EQ(h.state->learned_clean.copy()[0].confirm_count, 2u);
  EXPECT_EQ(h.state->learned_clean.copy()[0].confirmed_by, ConfirmationSource::User);
  EXPECT_EQ(set_user_override(*h.app, acc.id, "d", std::nullopt, {}, fetch.fn()),
            (LearnFeedbackDto{"unlearned_clean", "shop.example", {}}));
  const LearnedCleanEntry back = h.state->learned_clean.copy().at(0);
  EXPECT_EQ(back.confirm_count, 1u);
  EXPECT_EQ(back.confirmed_by, ConfirmationSource::Ai);
  EXPECT_TRUE(back.verdicts.empty());
  EXPECT_EQ(load_learned_clean_list(h.storage), h.state->learned_clean.copy());

  // A free-mail sender: the answer names the address and the shared domain; a
  // common word ("Das Team") is no brand.
  h.state->findings.write([](auto& list) { list[4].subject = "Das Team informiert: Gewinn 2026"; });
  EXPECT_EQ(set_user_override(*h.app, acc.id, "e", true, {}, fetch.fn()),
            (LearnFeedbackDto{"spam", "gmail.com", {}, "lotto.gewinner2026@gmail.com", true, "address"}));
  EXPECT_EQ(h.state->learned_spam.copy().back().brand_names, std::vector<std::string>{"paypal"});
}

TEST(SetUserOverride, SpamWithoutTheWholeMessage) {
  const MailAccount acc = test::account("a");
  ScanHarness h({acc});
  const Uuid removed = Uuid::new_v4();
  h.state->findings.set({stored_finding(acc.id, "1", "a@paypal-login.de", true), stored_finding(removed, "2", "b@x.de", true)});
  FakeFetch fetch;
  fetch.error = "Abruf fehlgeschlagen: Mail ist auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)";
  LogCapture log("commands");
  ASSERT_TRUE(set_user_override(*h.app, acc.id, "1", true, {}, fetch.fn()));
  ASSERT_TRUE(set_user_override(*h.app, removed, "2", true, {}, fetch.fn()));  // no account: no fetch, no log line
  EXPECT_EQ(fetch.calls, 1);
  EXPECT_EQ(h.state->learned_spam.copy().size(), 2u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning|Volle Mail 1 fuer die Bewertung konnte nicht geladen werden; gelernt wird ohne "
                             "Marken aus dem Mailtext und ohne Nachweis des Absenders: " +
                             *fetch.error});
  // Without the message the sender is not proven: the entry judges the address's unauthenticated mail only.
  EXPECT_TRUE(h.state->learned_spam.copy()[0].sender_unproven);
}

TEST(RerunStage2, RefusalsBeforeTheModel) {
  const MailAccount acc = test::account("a");
  struct Row {
    const char* name;
    LlmState llm;
    std::string error;
  };
  LlmState embedded_server;
  embedded_server.engine_mode = EngineMode::Embedded;
  embedded_server.selected_model_id = "lemonade:qwen";
  LlmState missing_file;
  missing_file.selected_model_id = "local:/nonexistent/model.gguf";
  missing_file.model_chosen_by_user = true;
  LlmState no_server;
  no_server.engine_mode = EngineMode::Lemonade;
  no_server.selected_model_id = "lemonade:qwen";
  const Row rows[] = {
      {"nothing selected", LlmState{}, "no_model_loaded"},
      {"server model in the embedded mode", embedded_server, "model_engine_mismatch"},
      {"embedded model file missing", missing_file, "model_engine_mismatch"},
      {"no server", no_server, "model_load_failed: Lemonade ist nicht erreichbar - läuft der Lemonade Server?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto engines = std::make_shared<FakeEngineServices>();
    ScanHarness h({acc}, engines);
    engines->data_dir = h.tmp.path();
    h.state->llm.set(row.llm);
    h.state->findings.set({stored_finding(acc.id, "1", "a@b.de", true)});
    FakeFetch fetch;
    auto r = rerun_stage2_check(*h.app, acc.id, "1", h.token(), fetch.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(test::error_shown(r.error()), row.error);
    EXPECT_EQ(fetch.calls, 0);
    EXPECT_EQ(h.state->findings.copy(), (std::vector<FindingRecord>{stored_finding(acc.id, "1", "a@b.de", true)}));
  }
}

}  // namespace
}  // namespace bjw
