// The client against a scripted model server on 127.0.0.1: transport, the
// operations' error texts, progress streams and the request sequences of
// stage-2 checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "fake_lemonade_server.h"
#include "llm/server/lemonade_http_api.h"
#include "llm/server/lemonade_ops.h"
#include "llm/stage2.h"

namespace bjw {
namespace {

using test::FakeLemonadeServer;
using test::json;
using Answer = FakeLemonadeServer::Answer;

LemonadeClient client_of(const FakeLemonadeServer& server) {
  unsetenv("LEMONADE_API_KEY");
  return lemonade_client_new(server.url());
}

#define REQUIRE_SERVER(server) \
  if (!(server).running()) GTEST_SKIP() << "the fake model server could not listen on 127.0.0.1"

TEST(LemonadeHttp, HealthThroughProxiesAndKey) {
  FakeLemonadeServer server([](const test::LoggedRequest&) { return json(R"({"version":"8.1","model_loaded":"M"})"); });
  REQUIRE_SERVER(server);
  // Proxies in the environment are never used for the loopback server.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  setenv("LEMONADE_API_KEY", "s3cret", 1);
  const LemonadeClient client = lemonade_client_new(server.url() + "/api/v1/");
  auto health = check_lemonade_health(client, {});
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  unsetenv("LEMONADE_API_KEY");
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(health->version, "8.1");
  EXPECT_EQ(health->model_loaded, "M");
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].path, "health");
  EXPECT_EQ(server.log()[0].authorization, "Bearer s3cret");
  check_lemonade_health(client_of(server), {});
  EXPECT_EQ(server.log()[1].authorization, "");
}

TEST(LemonadeHttp, FailuresOfTheReadOperations) {
  std::atomic<int> status{503};
  FakeLemonadeServer server([&](const test::LoggedRequest& r) {
    if (r.path == "models?show_all=true" && status == 200) return json(R"({"data":[{"id":"x","labels":["chat"],"downloaded":true}]})");
    if (status == 200) return json("<html>", 200);
    return json(R"({"error":"busy"})", status);
  });
  REQUIRE_SERVER(server);
  const auto client = client_of(server);
  auto health = check_lemonade_health(client, {});
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().message, "Lemonade-Health-Check fehlgeschlagen: HTTP-Status 503 Service Unavailable");
  EXPECT_EQ(fetch_lemonade_models(client, false, {}).error().message, "HTTP-Status 503 Service Unavailable");
  EXPECT_EQ(fetch_lemonade_system_info(client, {}).error().message, "HTTP-Status 503 Service Unavailable");
  status = 200;
  EXPECT_TRUE(check_lemonade_health(client, {}).error().message.starts_with("Lemonade-Health-Antwort nicht lesbar: "));
  auto models = fetch_lemonade_models(client, false, {});
  ASSERT_TRUE(models) << models.error().message;
  EXPECT_EQ(models->at(0).id, "x");
  EXPECT_TRUE(fetch_lemonade_system_info(client, {}).error().message.starts_with("Antwort ist kein JSON"));

}

TEST(LemonadeHttp, NobodyListening) {
  std::string url;
  {
    FakeLemonadeServer gone([](const test::LoggedRequest&) { return json("{}"); });
    REQUIRE_SERVER(gone);
    url = gone.url();
  }
  auto refused = check_lemonade_health(lemonade_client_new(url), {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Lemonade nicht erreichbar: ")) << refused.error().message;
}

TEST(LemonadeHttp, TimeOutAndStopEndTheRequest) {
  FakeLemonadeServer server([](const test::LoggedRequest&) {
    return Answer{200, "application/json", {"{", "}"}, std::chrono::milliseconds(1500)};
  });
  REQUIRE_SERVER(server);
  auto slow = lemonade_health(client_of(server), 200ms, {});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message.starts_with("Lemonade nicht erreichbar: ")) << slow.error().message;
  std::stop_source abort;
  abort.request_stop();
  EXPECT_FALSE(check_lemonade_health(client_of(server), StopToken::make(real_clock(), abort.get_token())));
}

TEST(LemonadeHttp, ChatAnswersAndErrors) {
  std::atomic<int> round{0};
  const std::string html = "<html>" + std::string(994, 'h');
  FakeLemonadeServer server([&](const test::LoggedRequest&) -> Answer {
    switch (round.load()) {
      case 0: return json(R"({"choices":[{"message":{"content":"<think>hm</think> {\"category\":\"None\"} "}}]})");
      case 1: return json(R"({"choices":[]})");
      case 2: return json(R"({"choices":[{"message":{"content":null}}]})");
      case 3: return json(R"({"error":{"message":"x"}})", 500);
      case 4: return {502, "text/html", {html}, {}};
      case 5: return {302, "text/plain", {""}, {}};
      default: return json("not json");
    }
  });
  REQUIRE_SERVER(server);
  const auto client = client_of(server);
  const auto chat = [&] { return lemonade_chat_completion(client, "m", "S", "U", {}); };
  EXPECT_EQ(chat(), Result<std::string>(R"({"category":"None"})"));
  EXPECT_EQ(server.log()[0].body, lemonade_chat_body("m", "S", "U"));
  round = 1;
  EXPECT_EQ(chat().error().message, "Lemonade-Antwort enthaelt keinen Text");
  round = 2;
  EXPECT_EQ(chat().error().message, "Lemonade-Antwort enthaelt keinen Text");
  round = 3;
  EXPECT_EQ(chat().error().message, "Lemonade-Anfrage fehlgeschlagen: HTTP 500 Internal Server Error x");
  round = 4;
  EXPECT_EQ(chat().error().message, "Lemonade-Anfrage fehlgeschlagen: HTTP 502 Bad Gateway " + html.substr(0, 300));
  round = 5;  // a redirect is an answer like any other, never followed
  EXPECT_EQ(chat().error().message, "Lemonade-Anfrage fehlgeschlagen: HTTP 302 Found ");
  round = 6;
  EXPECT_TRUE(chat().error().message.starts_with("Lemonade-Antwort nicht lesbar: "));
  EXPECT_EQ(server.log().size(), 7u);
}

TEST(LemonadeHttp, LoadSendsItsBodyAndReadsNoAnswer) {
  FakeLemonadeServer server([](const test::LoggedRequest& r) {
    return r.body.find("missing") != std::string::npos ? json(R"({"error":"model not found"})", 404) : json("junk");
  });
  REQUIRE_SERVER(server);
  const auto client = client_of(server);
  EXPECT_TRUE(load_lemonade_model(client, "m", std::nullopt, {}));
  EXPECT_EQ(server.log()[0].body, R"({"ctx_size":8192,"model_name":"m","save_options":false})");
  EXPECT_EQ(load_lemonade_model(client, "missing", "rocm", {}).error().message,
            "Modell konnte nicht in Lemonade geladen werden: HTTP 404 Not Found model not found");
  EXPECT_EQ(server.log()[1].body, R"({"ctx_size":8192,"llamacpp_backend":"rocm","model_name":"missing","save_options":false})");
}

// ---- progress streams ----------------------------------------------------------

struct Pulled {
  Result<void> result;
  std::vector<LemonadeProgress> records;
};

Pulled pull(const LemonadeClient& client, std::chrono::milliseconds per_record = {}) {
  auto [tx, rx] = make_progress_channel(kProgressChannelCapacity);
  auto received = std::async(std::launch::async, [rx = std::move(rx), per_record]() mutable {
    std::vector<LemonadeProgress> out;
    while (auto p = rx.receive()) {
      out.push_back(*p);
      std::this_thread::sleep_for(per_record);
    }
    return out;
  });
  auto result = pull_lemonade_model(client, "Qwen3-4B-GGUF", std::move(tx), {});
  return {result, received.get()};
}

TEST(LemonadeHttp, PullStreams) {
  std::atomic<int> round{0};
  std::string many;
  for (int i = 0; i < 40; ++i) many += "event: progress\ndata: {\"percent\":" + std::to_string(i) + "}\n\n";
  FakeLemonadeServer server([&](const test::LoggedRequest&) -> Answer {
    const std::string sse = "text/event-stream";
    switch (round.load()) {
      case 0:  // one event over three chunks, then two in one chunk with CR LF lines and a split "ä"
        return {200, sse,
                {"event: prog", "ress\ndata: {\"percent\":10,\"total_download_size\":1000}", "\n\n",
                 "event: progress\r\ndata: {\"percent\":20,\"bytes_total\":5,\"x\":\"\xC3",
                 "\xA4\"}\r\n\r\nevent: complete\ndata: {\"percent\":100}\n\n: ping\n\n"},
                std::chrono::milliseconds(20)};
      case 1:
        return {200, sse, {"event: progress\ndata: {\"percent\":5}\n\n", "event: error\ndata:  disk full \n\n",
                           "event: progress\ndata: {\"percent\":6}\n\n"}, {}};
      case 2: return json("{\"status\":\"done\"}");
      case 3: return {200, sse, {many, ""}, {}};
      case 4: return json(R"({"error":"no space"})", 507);
      default: return {200, sse, {"event: progress\ndata: ", std::string(700'000, 'x'), std::string(700'000, 'y')}, {}};
    }
  });
  REQUIRE_SERVER(server);
  const auto client = client_of(server);

  auto split = pull(client);
  ASSERT_TRUE(split.result) << split.result.error().message;
  EXPECT_EQ(split.records, (std::vector<LemonadeProgress>{{1000, 10}, {5, 20}, {std::nullopt, 100}}));
  EXPECT_EQ(server.log()[0].path, "pull");
  EXPECT_EQ(server.log()[0].body, R"({"model_name":"Qwen3-4B-GGUF","stream":true})");

  round = 1;
  auto failed = pull(client);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().message, "Lemonade meldet einen Download-Fehler: disk full");
  EXPECT_EQ(failed.records, (std::vector<LemonadeProgress>{{std::nullopt, 5}}));

  round = 2;
  auto plain = pull(client);
  ASSERT_TRUE(plain.result);
  EXPECT_EQ(plain.records, (std::vector<LemonadeProgress>{{std::nullopt, 100}}));

  round = 3;  // a receiver slower than the stream: the reader waits, nothing is lost
  auto slow = pull(client, std::chrono::milliseconds(3));
  ASSERT_TRUE(slow.result);
  ASSERT_EQ(slow.records.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(slow.records[i].percent, i);

  round = 4;
  auto refused = pull(client);
  EXPECT_EQ(refused.result.error().message, "Modell-Download in Lemonade fehlgeschlagen: HTTP 507 Insufficient Storage no space");
  EXPECT_TRUE(refused.records.empty());

  round = 5;  // a block that never ends
  auto endless = pull(client);
  ASSERT_FALSE(endless.result);
  EXPECT_TRUE(endless.result.error().message.starts_with("Lemonade-Download-Stream abgebrochen")) << endless.result.error().message;
}

TEST(LemonadeHttp, InstallStreamsWithItsOwnContext) {
  FakeLemonadeServer server([](const test::LoggedRequest& r) {
    if (r.body.find("vulkan") != std::string::npos) return json(R"({"message":"nope"})", 400);
    return Answer{200, "text/event-stream", {"event: progress\ndata: {\"percent\":50}\n\n"}, {}};
  });
  REQUIRE_SERVER(server);
  auto [tx, rx] = make_progress_channel(kProgressChannelCapacity);
  EXPECT_TRUE(install_lemonade_backend(client_of(server), "rocm", std::move(tx), {}));
  EXPECT_EQ(rx.receive(), (LemonadeProgress{std::nullopt, 50}));
  EXPECT_EQ(server.log()[0].body, R"({"recipe":"llamacpp","backend":"rocm","stream":true})");
  auto [tx2, rx2] = make_progress_channel(kProgressChannelCapacity);
  EXPECT_EQ(install_lemonade_backend(client_of(server), "vulkan", std::move(tx2), {}).error().message,
            "Lemonade-Backend konnte nicht installiert werden: HTTP 400 Bad Request nope");
}

// ---- stage-2 checks on the real client ------------------------------------------

MailMessage test_message() {
  MailMessage m;
  m.id = "42";
  m.from_address = "service@paypa1-secure.example";
  m.subject = "Ihr Konto wurde eingeschraenkt";
  m.body_text = "Bitte bestaetigen Sie Ihr Konto.";
  return m;
}

std::shared_ptr<const Stage2Engine> engine_on(const FakeLemonadeServer& server, std::string model) {
  Stage2Engine::Lemonade engine;
  engine.client = client_of(server);
  engine.model = std::move(model);
  return std::make_shared<const Stage2Engine>(std::move(engine));
}

// A server with `loaded` loaded; a load makes the named model the loaded one.
class ScriptedModelServer {
 public:
  explicit ScriptedModelServer(std::string loaded)
      : loaded_(std::move(loaded)), server_([this](const test::LoggedRequest& r) { return answer(r); }) {}
  FakeLemonadeServer& server() { return server_; }

 private:
  Answer answer(const test::LoggedRequest& r) {
    std::lock_guard lock(mu_);
    if (r.path == "health") return json(R"({"version":"1","model_loaded":")" + loaded_ + "\"}");
    if (r.path == "load") {
      std::this_thread::sleep_for(100ms);  // long enough for a second check to queue behind it
      const auto at = r.body.find("\"model_name\":\"") + 14;
      loaded_ = r.body.substr(at, r.body.find('"', at) - at);
      return json("{}");
    }
    return json(R"({"choices":[{"message":{"content":"<think>x</think>{\"category\":\"None\",\"confidence\":0.1,\"reason\":\"ok\"}"}}]})");
  }
  std::mutex mu_;
  std::string loaded_;
  FakeLemonadeServer server_;  // last: stops before the rest goes
};

TEST(LemonadeHttp, Stage2RequestSequences) {
  BlockingPool pool(1, 4);
  LemonadeHttpApi api(LemonadeDiscovery{});
  const auto check = [&](const std::shared_ptr<const Stage2Engine>& engine) {
    return run_stage2({}, engine, test_message(), SenderTrustContext{}, kGerman, {pool, api}, {});
  };
  {
    ScriptedModelServer fake("Qwen3-4B-GGUF");
    REQUIRE_SERVER(fake.server());
    auto verdict = check(engine_on(fake.server(), "Qwen3-4B-GGUF"));
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_TRUE(std::holds_alternative<Stage2Verdict::Nothing>(verdict->value));
    EXPECT_EQ(fake.server().calls(), (std::vector<std::string>{"GET health", "POST chat/completions"}));
  }
  {
    ScriptedModelServer fake("qwen3-4b-gguf");  // letter case differs: a load
    REQUIRE_SERVER(fake.server());
    ASSERT_TRUE(check(engine_on(fake.server(), "Qwen3-4B-GGUF")));
    EXPECT_EQ(fake.server().calls(),
              (std::vector<std::string>{"GET health", "POST load", "POST chat/completions"}));
  }
  {
    ScriptedModelServer fake("");
    REQUIRE_SERVER(fake.server());
    const auto engine = engine_on(fake.server(), "Qwen3-4B-GGUF");
    auto first = std::async(std::launch::async, [&] { return check(engine); });
    auto second = std::async(std::launch::async, [&] { return check(engine); });
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    const auto calls = fake.server().calls();
    EXPECT_EQ(std::ranges::count(calls, std::string("POST load")), 1);
    EXPECT_EQ(std::ranges::count(calls, std::string("GET health")), 2);
    EXPECT_EQ(std::ranges::count(calls, std::string("POST chat/completions")), 2);
  }
}

}  // namespace
}  // namespace bjw
