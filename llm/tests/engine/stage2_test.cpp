// One stage-2 check: the in-process engine on tiny scripted models, the server
// engine on a scripted fake of the server interface.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "llm/engine/embedded_inference.h"
#include "llm/stage2.h"
#include "tiny_models.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;

// The fake server's chat looks for this subject in the user prompt, so a change here must be made
// there too.
MailMessage test_message(std::string body = "Bitte bestaetigen Sie Ihr Konto.") {
  MailMessage m;
  m.id = "42";
  m.from_address = "service@paypa1-secure.example";
  m.from_name = "PayPal";
  m.subject = "Ihr Konto wurde eingeschraenkt";
  m.body_text = std::move(body);
  m.headers = {{"Reply-To", "help@paypa1-secure.example"}};
  return m;
}

// The earlier heuristic finding handed to every check. Its 0.6 differs from the 0.92 of the
// scripted answers, so the two cannot be confused in a verdict.
const std::vector<ScanFinding> kFindings = {
    {ThreatCategory::PayPalPhishing, 0.6f, "Anzeigename nennt PayPal", FindingStage::Heuristic}};

// The warn lines of the stage-2 target while it lives.
class Stage2Log {
 public:
  Stage2Log() {
    // spdlog refuses to register a second logger under the same name, so one left from elsewhere
    // has to go first.
    spdlog::drop(kStage2LogTarget);
    logger_ = std::make_shared<spdlog::logger>(kStage2LogTarget,
                                               std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
    // Level and text only, without a time, so that tests can compare whole lines.
    logger_->set_pattern("%l %v");
    spdlog::register_logger(logger_);
  }
  // The registry holds the logger too. Without this drop it would outlive out_ and write to a
  // destroyed stream.
  ~Stage2Log() { spdlog::drop(kStage2LogTarget); }
  std::string lines() const { return out_.str(); }

 private:
  // Declared before logger_, whose sink keeps a reference to it, so that it is destroyed after it.
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The reason is worded differently from the one the tiny model gives, so a verdict shows which
// engine produced it.
const char* kJsonAnswer = R"({"category": "PayPalPhishing", "confidence": 0.92, "reason": "Gefaelscht"})";

// A scripted server: health answers in turn (the last repeats), the loaded
// model follows successful loads, every call is recorded.
class FakeLemonade : public LemonadeApi {
 public:
  // Must not be empty, because the index of the last answer is computed as size minus one.
  std::vector<Result<LemonadeHealth>> health = {LemonadeHealth{"9.1", std::nullopt}};
  // Fails by default, so a test that needs a server to be found has to say so.
  Result<LemonadeClient> found = fail("Kein Lemonade Server gefunden");
  Result<void> load_result;
  Result<std::string> chat = std::string(kJsonAnswer);
  std::optional<std::string> loaded;  // what a successful health answer reports, when set
  bool chat_waits_for_two = false;    // each chat waits (up to 10 s) until two are under way

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int most_chats_at_once() const {
    std::lock_guard lock(mu_);
    return most_chats_;
  }

  Result<LemonadeHealth> check_lemonade_health(const LemonadeClient&, const StopToken&) override {
    std::lock_guard lock(mu_);
    calls_.push_back("health");
    // Copies the answer, so the script itself stays unchanged. With two answers the first call
    // gets entry 0, and the second and all later calls get entry 1.
    auto answer = health[std::min(health_calls_++, health.size() - 1)];
    // Overrides the scripted model name, but only in a successful answer. This is how a check that
    // comes after a load sees the model as present.
    if (answer && loaded) answer->model_loaded = loaded;
    return answer;
  }
  Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>& configured,
                                                 const StopToken&) override {
    std::lock_guard lock(mu_);
    // Keeps apart whether an address was passed. The tests expect the bare "ensure", so the check
    // must search without a configured address.
    calls_.push_back(configured ? "ensure " + *configured : "ensure");
    return found;
  }
  Result<void> load_lemonade_model(const LemonadeClient&, const std::string& model,
                                   const std::optional<std::string>& backend, const StopToken&) override {
    // Sleeps before taking the lock; holding it would block the other check's health call and
    // close the very window this opens.
    std::this_thread::sleep_for(5ms);  // widens the window in which a second check could load too
    std::lock_guard lock(mu_);
    calls_.push_back("load " + model + (backend ? " " + *backend : ""));
    // A failed load leaves the reported model as it was.
    if (load_result) loaded = model;
    return load_result;
  }
  Result<std::string> lemonade_chat_completion(const LemonadeClient&, const std::string& model,
                                               std::string_view system_prompt, std::string_view user_prompt,
                                               const StopToken&) override {
    // A unique_lock, because the wait below must release the mutex for the second chat to get in.
    std::unique_lock lock(mu_);
    calls_.push_back("chat " + model);
    EXPECT_FALSE(system_prompt.empty());
    EXPECT_NE(user_prompt.find("Ihr Konto wurde eingeschraenkt"), std::string_view::npos);
    ++chats_;
    // The peak is raised before waiting, so the second arrival meets the condition for both.
    most_chats_ = std::max(most_chats_, chats_);
    changed_.notify_all();
    // Waits on the peak and not on the current count: the chat that leaves first lowers chats_,
    // and the other might then never see two. The time limit turns missing overlap into a failed
    // expectation and not a hang.
    if (chat_waits_for_two) changed_.wait_for(lock, 10s, [&] { return most_chats_ >= 2; });
    --chats_;
    return chat;
  }

 private:
  // Guards the counters and the call list below, and loaded as well. It is mutable so that the
  // const readers can lock it. The other scripted fields are set before a check starts.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::size_t health_calls_ = 0;
  int chats_ = 0;
  int most_chats_ = 0;
};

// Every call makes an engine with a request lock of its own, so checks that should wait for each
// other must share one returned pointer.
std::shared_ptr<const Stage2Engine> server_engine(std::string model = "Qwen3-4B-GGUF",
                                                  std::optional<std::string> backend = std::nullopt) {
  Stage2Engine::Lemonade engine;
  // The fake ignores the client; the address matters only when the check compares it with the one
  // that ensure found.
  engine.client = {"http://127.0.0.1:13305", std::nullopt};
  engine.model = std::move(model);
  engine.backend = std::move(backend);
  return std::make_shared<const Stage2Engine>(std::move(engine));
}

// Loads a model on every call, so tests that run several checks on one script keep the returned
// engine.
std::shared_ptr<const Stage2Engine> embedded_engine(const std::vector<std::string>& script) {
  return std::make_shared<const Stage2Engine>(Stage2Engine::Embedded{test::load_tiny(script)});
}

// Fixes what the tests do not vary: the earlier finding, an empty trust context and the default
// stop token, which never fires. The pool and the fake are passed for both engines, so a test can
// also show which of them stays unused.
Result<Stage2Verdict> check(const std::shared_ptr<const Stage2Engine>& engine, LemonadeApi& api,
                            BlockingPool& pool, const MailMessage& message = test_message(),
                            const StopToken& stop = {}) {
  return run_stage2(kFindings, engine, message, SenderTrustContext{}, 0, {pool, api}, stop);
}

// The 0.92 matches both kJsonAnswer and the tiny model's scripted JSON, so only the reason is left
// to the caller.
Stage2Verdict paypal_finding(std::string reason) {
  return {Stage2Verdict::Finding{{ThreatCategory::PayPalPhishing, 0.92f, std::move(reason), FindingStage::LocalLlm}}};
}

using Calls = std::vector<std::string>;

TEST(Stage2Server, RequestsByServerState) {
  // Two different texts, to show which failure is reported. If no server turns up at the engine's
  // own address, the first health error is returned. If one does but stays unhealthy, the second
  // health error is returned.
  const Error down("Lemonade nicht erreichbar: Verbindung abgelehnt");
  const Error still_down("Lemonade-Health-Check fehlgeschlagen: HTTP 503");
  const LemonadeClient same{"http://127.0.0.1:13305", std::nullopt};
  const LemonadeClient elsewhere{"http://127.0.0.1:8000", std::nullopt};
  struct Case {
    const char* name;
    std::vector<Result<LemonadeHealth>> health;
    Result<LemonadeClient> found;
    // The exact sequence, so an extra, missing or reordered request fails the case.
    Calls calls;
    std::optional<Error> error;  // else the JSON answer's finding
  };
  const LemonadeHealth with_model{"9.1", "Qwen3-4B-GGUF"};
  const LemonadeHealth other_model{"9.1", "Llama-3.2-3B"};
  // Names are compared by exact letters, so a model loaded under another case counts as a
  // different one and is loaded again.
  const LemonadeHealth letter_case{"9.1", "qwen3-4b-gguf"};
  // The path is health, then load unless the wanted model is reported, then chat. If health fails,
  // ensure runs, and the check goes on with a second health call only when the found address
  // equals the engine's. A server at another address is not adopted. The rows with fail("-") do
  // not reach ensure, so their value is never used.
  const std::vector<Case> cases = {
      {"model loaded", {with_model}, fail("-"), {"health", "chat Qwen3-4B-GGUF"}, {}},
      {"other model loaded", {other_model}, fail("-"), {"health", "load Qwen3-4B-GGUF", "chat Qwen3-4B-GGUF"}, {}},
      {"model name in other letter case",
       {letter_case},
       fail("-"),
       {"health", "load Qwen3-4B-GGUF", "chat Qwen3-4B-GGUF"},
       {}},
      {"no model loaded", {LemonadeHealth{"9.1", {}}}, fail("-"), {"health", "load Qwen3-4B-GGUF", "chat Qwen3-4B-GGUF"}, {}},
      {"down, started at the engine's address",
       {std::unexpected(down), with_model},
       same,
       {"health", "ensure", "health", "chat Qwen3-4B-GGUF"},
       {}},
      {"down, found at the engine's address but still unhealthy",
       {std::unexpected(down), std::unexpected(still_down)},
       same,
       {"health", "ensure", "health"},
       still_down},
      {"down, found at another address", {std::unexpected(down)}, elsewhere, {"health", "ensure"}, down},
      {"down, not found", {std::unexpected(down)}, fail("Lemonade Server nicht gefunden"), {"health", "ensure"}, down},
  };
  BlockingPool pool(1, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, because its call list and health position carry over from check
    // to check.
    FakeLemonade api;
    api.health = c.health;
    api.found = c.found;
    auto verdict = check(server_engine(), api, pool);
    EXPECT_EQ(api.calls(), c.calls);
    if (c.error) {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), *c.error);
    } else {
      ASSERT_TRUE(verdict) << verdict.error().message;
      EXPECT_EQ(*verdict, paypal_finding("Gefaelscht"));
    }
  }
}

TEST(Stage2Server, LoadAndChatErrorsAndAnswers) {
  BlockingPool pool(1, 4);
  {
    SCOPED_TRACE("load fails: no chat, the load error");
    FakeLemonade api;
    api.load_result = fail("Modell konnte nicht in Lemonade geladen werden: HTTP 500 Internal Server Error kaputt");
    // A chosen backend must travel with the load request, hence "vulkan" in the recorded call.
    auto verdict = check(server_engine("Qwen3-4B-GGUF", "vulkan"), api, pool);
    EXPECT_EQ(api.calls(), (Calls{"health", "load Qwen3-4B-GGUF vulkan"}));
    ASSERT_FALSE(verdict);
    // Compares the whole error, so it must be passed on without added text.
    EXPECT_EQ(verdict.error(), api.load_result.error());
  }
  {
    SCOPED_TRACE("chat fails: its error unchanged");
    FakeLemonade api;
    api.chat = fail("Lemonade-Antwort enthaelt keinen Text");
    auto verdict = check(server_engine(), api, pool);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message, "Lemonade-Antwort enthaelt keinen Text");
  }
  {
    SCOPED_TRACE("a reasoning block before the object");
    FakeLemonade api;
    // The reasoning holds braces of its own. A cut from the first "{" would begin at "{passt}" and
    // fail to parse, so the block has to be removed before the object is looked for.
    api.chat = std::string("<think>Die Domain {passt} nicht.</think>\n") + kJsonAnswer;
    // Must exist before the check runs, or its lines would go elsewhere and the empty log would
    // prove nothing.
    Stage2Log log;
    auto verdict = check(server_engine(), api, pool);
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_EQ(*verdict, paypal_finding("Gefaelscht"));
    EXPECT_EQ(log.lines(), "");
  }
  {
    SCOPED_TRACE("no JSON: Nothing and one warning");
    FakeLemonade api;
    api.chat = std::string("Ich kann das nicht beurteilen.");
    Stage2Log log;
    auto verdict = check(server_engine(), api, pool);
    ASSERT_TRUE(verdict);
    // An answer that cannot be read counts as Nothing and the check still succeeds, unlike a
    // failed load or chat, which is returned as an error.
    EXPECT_EQ(*verdict, Stage2Verdict{Stage2Verdict::Nothing{}});
    EXPECT_EQ(log.lines(),
              "warning Stufe-2-Antwort nicht auswertbar, wird verworfen: Keine JSON-Antwort im Modell-Output gefunden\n");
  }
}

// The readiness steps run one check at a time, so only the first loads; the
// chat requests are outside the lock and overlap.
TEST(Stage2Server, TwoConcurrentChecksLoadOnce) {
  BlockingPool pool(1, 4);
  FakeLemonade api;
  // Without this the first chat could end before the second begins, and the peak of two would
  // depend on timing.
  api.chat_waits_for_two = true;
  const auto engine = server_engine();
  // Preset with errors, so a check that never ran cannot pass.
  std::vector<Result<Stage2Verdict>> verdicts(2, fail("nicht gelaufen"));
  {
    std::vector<std::jthread> checks;
    for (auto& v : verdicts) checks.emplace_back([&] { v = check(engine, api, pool); });
  }
  for (const auto& v : verdicts) EXPECT_TRUE(v);
  const auto calls = api.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load Qwen3-4B-GGUF"), 1);
  // Each check asks for health itself. The first sees no model and loads it; the second waits for
  // the lock, then sees the model and goes straight to its chat.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "health"), 2);
  EXPECT_EQ(api.most_chats_at_once(), 2);
}

TEST(Stage2Server, AStoppedCheckIsAbandoned) {
  BlockingPool pool(1, 4);
  FakeLemonade api;
  std::stop_source abort;
  const StopToken stop = StopToken::make(real_clock(), abort.get_token());
  const auto engine = server_engine();
  // The lock is held through a pointer, so it can be taken although the engine is const.
  auto& lock = *std::get<Stage2Engine::Lemonade>(engine->kind).request_lock;
  // Taken on the same thread that runs the check. The check can end only if its wait for the lock
  // also watches the stop token; a plain lock would block forever.
  ASSERT_TRUE(lock.try_lock());  // another check holds the readiness steps
  abort.request_stop();
  auto outcome = catch_abandoned(stop, [&] { return check(engine, api, pool, test_message(), stop); });
  // Released before the assertions, which return from the test on failure and would leave the
  // mutex locked when it is destroyed.
  lock.unlock();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StopReason::abort);
  // The stop came before the readiness steps, so not even a health request went out.
  EXPECT_EQ(api.calls(), Calls{});
}

TEST(Stage2Embedded, VerdictsFromTheModel) {
  BlockingPool pool(2, 4);
  FakeLemonade api;
  {
    SCOPED_TRACE("a JSON answer");
    auto verdict = check(embedded_engine(test::json_model_script()), api, pool);
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_EQ(*verdict, paypal_finding("Gef\xC3\xA4lschte PayPal-Anmeldung"));
  }
  {
    SCOPED_TRACE("end of generation first: the empty text is no answer");
    Stage2Log log;
    auto verdict = check(embedded_engine({"chain"}), api, pool);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, Stage2Verdict{Stage2Verdict::Nothing{}});
    EXPECT_NE(log.lines().find("Keine JSON-Antwort im Modell-Output gefunden"), std::string::npos);
  }
  // The embedded engine must not touch the server interface, even though every check receives it.
  EXPECT_EQ(api.calls(), Calls{});
}

// A mail text that fills the context is halved until the prompt fits; only
// headers that overflow it on their own make the check fail.
TEST(Stage2Embedded, LongMailTextIsHalvedUntilThePromptFits) {
  BlockingPool pool(1, 4);
  FakeLemonade api;
  const auto engine = embedded_engine(test::json_model_script());
  const auto& model = *std::get<Stage2Engine::Embedded>(engine->kind).model;
  // Each of the 2000 characters is four bytes long, 8000 bytes in all. Cuts must fall on multiples
  // of four to keep the text valid UTF-8.
  std::string fraktur;  // several tokens per character
  for (int i = 0; i < 2000; ++i) fraktur += "\xF0\x9D\x94\x98";
  const MailMessage long_mail = test_message(fraktur);
  auto whole = tokenize_prompt(model, apply_chat_template(ChatTemplateKind::ChatMl, long_mail, kFindings, {}, 0));
  ASSERT_TRUE(whole);
  // Makes sure the uncut prompt really is too long; otherwise the check would succeed without any
  // halving and show nothing.
  ASSERT_FALSE(prompt_fits(whole->size())) << whole->size();

  auto verdict = check(engine, api, pool, long_mail);
  ASSERT_TRUE(verdict) << verdict.error().message;
  EXPECT_EQ(*verdict, paypal_finding("Gef\xC3\xA4lschte PayPal-Anmeldung"));

  MailMessage crowded = long_mail;
  for (const char* name : {"Authentication-Results", "Received-SPF", "X-Spam-Status", "Return-Path", "X-Mailer",
                           "X-Originating-IP", "Sender", "X-Spam-Level", "X-Spam-Score", "X-Spam-Flag"}) {
    // 200 whole characters for each of ten headers. With 500 each for subject and sender name
    // below, that is 3000 characters of several tokens each, beyond the 3840 a prompt may have,
    // and halving the mail text does not reduce them.
    crowded.headers.emplace_back(name, fraktur.substr(0, 4 * 200));
  }
  crowded.subject = fraktur.substr(0, 4 * 500);
  crowded.from_name = fraktur.substr(0, 4 * 500);
  auto failed = check(engine, api, pool, crowded);
  ASSERT_FALSE(failed);
  // Start and end are compared but not the token count between them, which depends on the
  // vocabulary.
  EXPECT_TRUE(failed.error().message.starts_with("Prompt + max. Antwortlaenge (")) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with(" Tokens) uebersteigt den Kontext (4096)")) << failed.error().message;
}

TEST(Stage2Embedded, PoolFailuresAndStops) {
  FakeLemonade api;
  const auto engine = embedded_engine({"chain", "ok"});
  {
    SCOPED_TRACE("the pool takes no job");
    BlockingPool pool(1, 1);
    pool.shutdown();
    auto verdict = check(engine, api, pool);
    ASSERT_FALSE(verdict);
    // The pool's refusal comes back as an ordinary error of the check, not as Nothing, so it is
    // not mistaken for a harmless mail.
    EXPECT_EQ(verdict.error().message, Error(ErrorCode::pool_stopped).message);
  }
  {
    SCOPED_TRACE("stopped while waiting for the job");
    BlockingPool pool(1, 4);
    std::stop_source abort;
    const StopToken stop = StopToken::make(real_clock(), abort.get_token());
    // Requested before the check starts, so the wait for the job meets a stop that is already set,
    // however fast the model answers.
    abort.request_stop();
    auto outcome = catch_abandoned(stop, [&] { return check(engine, api, pool, test_message(), stop); });
    ASSERT_FALSE(outcome);
    // A stop by the caller ends the check as abandoned with its reason, and no verdict or error is
    // returned from it.
    EXPECT_EQ(outcome.error(), StopReason::abort);
  }
}

}  // namespace
}  // namespace bjw
