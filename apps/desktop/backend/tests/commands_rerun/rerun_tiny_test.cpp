// The stage-2 re-run end to end on a tiny scripted GGUF model in the process:
// the record's new rating, the AI correction and its learning, and what
// happens to a verdict given or a record deleted while the re-run is under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../scan_test_support.h"
#include "commands/rerun_stage2.h"
#include "commands/verdict_commands.h"
#include "records/json.h"
#include "scan/scan_account.h"
#include "stage2/engine_services_fake.h"
#include "storage/list_files.h"
#include "tiny_models.h"

namespace bjw {
namespace {

// Written by the account's own server (test::account's host): the one whose
// Authentication-Results count.
const std::string kOwnServerPass = "127.0.0.1; spf=pass; dkim=pass; dmarc=pass";

using test::ScanHarness;

// A model that always answers that the message is harmless.
std::vector<std::string> false_positive_script() {
  return {"chain", "{\"category\": \"FalsePositive\", ", "\"confidence\": 0.9, ", "\"reason\": \"Bekannter Versand\"}"};
}

struct RerunHarness {
  MailAccount account = test::account("a");
  std::shared_ptr<FakeEngineServices> engines = std::make_shared<FakeEngineServices>();
  ScanHarness h{{account}, engines};

  RerunHarness() {
    engines->data_dir = h.tmp.path();
    auto model = test::load_tiny(false_positive_script());
    LlmState llm;
    llm.selected_model_id = "local:tiny.gguf";
    llm.model_chosen_by_user = true;
    llm.engine = std::make_shared<Stage2Engine>(Stage2Engine::Embedded{model, false});
    h.state->llm.set(std::move(llm));
    h.mail->put(7, test::message("7", "versand@shop.example", "Ihre Bestellung"));
    EXPECT_TRUE(scan_account(*h.app, account.id, h.token()));
  }
  FindingRecord record() const { return h.state->findings.copy().at(0); }

  // The message again, with a body; `during` runs while the re-run waits for
  // it. `authenticated`: DMARC passed for the sender.
  FullMessageFetch fetch(std::function<void()> during = {}, bool authenticated = true) {
    return [during, authenticated](ProtocolDto, const MailServerConfig&, std::string_view id, const std::unordered_set<std::string>&, std::optional<std::uint32_t>,
                                   const StopToken&) -> Result<MailMessage> {
      if (during) during();
      MailMessage m = test::message(std::string(id), "versand@shop.example", "Ihre Bestellung");
      m.body_text = "Ihre Bestellung ist unterwegs.";
      if (authenticated)
        m.headers.push_back({"Authentication-Results", kOwnServerPass});
      return m;
    };
  }
};

const CheckReport* report_of(const FindingRecord& r, std::string_view id) {
  auto it = std::ranges::find(r.result.checks, id, &CheckReport::id);
  return it == r.result.checks.end() ? nullptr : &*it;
}

TEST(RerunTiny, NewRatingCorrectionAndLearning) {
  RerunHarness t;
  t.h.state->whitelist.set({{"shop.example", WhitelistKindDto::Domain}});  // stage 2 runs all the same
  const FindingRecord before = t.record();
  ASSERT_NE(report_of(before, "local_llm"), nullptr);
  EXPECT_FALSE(report_of(before, "local_llm")->ran);  // the scan had no engine for it

  ASSERT_TRUE(rerun_stage2_check(*t.h.app, t.account.id, "7", t.h.token(), t.fetch()));
  const FindingRecord after = t.record();
  const CheckReport* model = report_of(after, "local_llm");
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->ran);
  EXPECT_EQ(std::ranges::count(after.result.checks, std::string("local_llm"), &CheckReport::id), 1);
  EXPECT_EQ(std::ranges::count(after.result.checks, std::string("body_signals"), &CheckReport::id), 1);
  ASSERT_TRUE(after.ai_correction);
  EXPECT_EQ(after.ai_correction->reason, "Bekannter Versand");
  EXPECT_EQ(after.user_override, before.user_override);
  EXPECT_EQ(after.seen, before.seen);
  EXPECT_EQ(after.scanned_at_unix, before.scanned_at_unix);
  EXPECT_EQ(after.risk_band, "Green");

  const auto clean = t.h.state->learned_clean.copy();
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].from_domain, "shop.example");
  EXPECT_EQ(clean[0].confirmed_by, ConfirmationSource::Ai);
  EXPECT_EQ(load_findings_list(t.h.storage), t.h.state->findings.copy());
  const auto events = t.h.events.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"findings-updated", to_json(std::vector{after})}));
  EXPECT_FALSE(t.h.tray.calls().empty());
}

// The scan's rule: the model's correction of an unauthenticated sender is
// shown, but teaches the learned clean list nothing (the mail's own text
// could name any From domain).
TEST(RerunTiny, AnUnauthenticatedSenderIsCorrectedButNotLearned) {
  RerunHarness t;
  ASSERT_TRUE(rerun_stage2_check(*t.h.app, t.account.id, "7", t.h.token(), t.fetch({}, false)));
  const FindingRecord after = t.record();
  ASSERT_TRUE(after.ai_correction);
  EXPECT_EQ(after.ai_correction->reason, "Bekannter Versand");
  EXPECT_TRUE(t.h.state->learned_clean.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(t.h.tmp.path() / "learned_clean.dat"));
}

TEST(RerunTiny, AVerdictGivenMeanwhileStays) {
  RerunHarness t;
  const FullMessageFetch quiet = [](ProtocolDto, const MailServerConfig&, std::string_view, const std::unordered_set<std::string>&, std::optional<std::uint32_t>,
                                    const StopToken&) -> Result<MailMessage> { return fail("nicht erreichbar"); };
  auto during = [&] {
    set_user_override(*t.h.app, t.account.id, "7", true, {}, quiet);
    t.h.state->findings.write([](auto& list) { list[0].seen = true; });
  };
  ASSERT_TRUE(rerun_stage2_check(*t.h.app, t.account.id, "7", t.h.token(), t.fetch(during)));
  const FindingRecord after = t.record();
  EXPECT_EQ(after.user_override, true);
  EXPECT_TRUE(after.seen);
  EXPECT_TRUE(report_of(after, "local_llm")->ran);
  EXPECT_EQ(load_findings_list(t.h.storage)[0].user_override, true);
}

TEST(RerunTiny, ARecordDeletedMeanwhileStaysDeleted) {
  RerunHarness t;
  const std::size_t events_before = t.h.events.events().size();
  auto during = [&] { t.h.state->findings.set({}); };
  ASSERT_TRUE(rerun_stage2_check(*t.h.app, t.account.id, "7", t.h.token(), t.fetch(during)));
  EXPECT_TRUE(t.h.state->findings.copy().empty());
  EXPECT_EQ(t.h.events.events().size(), events_before);
}

TEST(RerunTiny, AccountRecordAndFetchFailures) {
  RerunHarness t;
  const FindingRecord before = t.record();
  EXPECT_EQ(rerun_stage2_check(*t.h.app, Uuid::new_v4(), "7", t.h.token(), t.fetch()).error().message,
            "Konto nicht gefunden");
  EXPECT_EQ(rerun_stage2_check(*t.h.app, t.account.id, "8", t.h.token(), t.fetch()).error().message,
            "Mail nicht gefunden");
  const std::string gone = "Abruf fehlgeschlagen: Mail ist auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)";
  const FullMessageFetch failing = [&](ProtocolDto, const MailServerConfig&, std::string_view, const std::unordered_set<std::string>&, std::optional<std::uint32_t>,
                                       const StopToken&) -> Result<MailMessage> { return fail(gone); };
  EXPECT_EQ(rerun_stage2_check(*t.h.app, t.account.id, "7", t.h.token(), failing).error().message, gone);
  EXPECT_EQ(t.record(), before);
  EXPECT_TRUE(t.h.state->learned_clean.copy().empty());
}

}  // namespace
}  // namespace bjw
