// The local server's upkeep against a scripted server: the release check of
// the server project (consent, user agent, tags, refusals), the back-end
// installation and the model pull with their progress events.
#include <gtest/gtest.h>

#include <atomic>

#include "ai_test_env.h"
#include "commands/model_download.h"
#include "commands/server_upkeep.h"
#include "fake_lemonade_server.h"
#include "llm/server/lemonade_client.h"
#include "peer_required.h"
#include "update_test_support.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
using test::FakeLemonadeServer;
using Answer = FakeLemonadeServer::Answer;

// The answers of the release server are swapped between calls while its handler runs on another
// thread, so `mu` guards both the body and the recorded user agents.
TEST(ServerUpkeep, ReleaseCheck) {
  std::mutex mu;
  std::string body;
  std::vector<std::string> agents;
  test::FakeUpdateServer server;
  server.on("/repos/lemonade-sdk/lemonade/releases/latest", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    agents.push_back(req.get_header_value("User-Agent"));
    res.set_content(body, "application/json");
  });
  // The slash at the end is intended: it must not be doubled when the path is added, or the route
  // would not match. The failure test uses the same address without it.
  const ReleaseListing listing{server.base_url() + "/", 10s};
  // The lock is released before the request is made. Were it still held, the handler would wait
  // for `mu` while this thread waited for the handler's answer.
  const auto answer = [&](std::string b) {
    {
      std::lock_guard lock(mu);
      body = std::move(b);
    }
    return check_ai_tool_updates(true, listing, {});
  };

  // Without consent the check fails before any request, so no user agent has been recorded.
  auto refused = check_ai_tool_updates(false, listing, {});
  EXPECT_EQ(refused.error().message, "Externe Versionsabfrage ist nicht erlaubt.");
  EXPECT_TRUE(agents.empty());

  struct Case {
    std::string body;
    std::optional<std::string> latest;
  };
  // All leading "v" letters are removed, so "vv1.0" becomes "1.0". If nothing remains, or the tag
  // is missing, is no string or the answer is no object, the check still succeeds but has no
  // version to report.
  const std::vector<Case> cases = {
      {R"({"tag_name":"v9.1.2","name":"x"})", "9.1.2"},
      {R"({"tag_name":"9.1.2"})", "9.1.2"},
      {R"({"tag_name":"vv1.0"})", "1.0"},
      {R"({"tag_name":"v"})", std::nullopt},
      {R"({"tag_name":""})", std::nullopt},
      {R"({"name":"no tag"})", std::nullopt},
      {R"({"tag_name":12})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = answer(c.body);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->lemonade_latest, c.latest);
  }
  std::lock_guard lock(mu);
  // One request per case: neither a repeated request nor one from the refused call is hidden in
  // the list.
  ASSERT_EQ(agents.size(), cases.size());
  for (const auto& a : agents) EXPECT_EQ(a, "BrenviaJunkwarden");
}

// Refusals, and the listing only over HTTPS: neither a plain address nor a
// redirect to one is followed.
TEST(ServerUpkeep, ReleaseCheckFailures) {
  // Shared with the handler thread, and switched from 403 to 200 between two calls.
  std::atomic<int> status{403};
  std::atomic<int> plain_requests{0};
  FakeLemonadeServer plain([](const test::LoggedRequest&) { return test::json("{}"); }, 0, [&](httplib::Server& s) {
    s.Get("/repos/lemonade-sdk/lemonade/releases/latest", [&](const httplib::Request&, httplib::Response& res) {
      // This route would answer with a proper release, so a client that followed the address would
      // succeed and also raise the counter.
      ++plain_requests;
      res.set_content(R"({"tag_name":"v6.6.6"})", "application/json");
    });
  });
  REQUIRE_LISTENING(plain, "model server");
  test::FakeUpdateServer server;
  server.on("/repos/lemonade-sdk/lemonade/releases/latest", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // With status 200 the body is no JSON although the content type says so; the parser has to
    // notice it.
    res.set_content(status == 200 ? "<html>" : R"({"message":"API rate limit exceeded"})", "application/json");
  });
  const std::string latest = "/repos/lemonade-sdk/lemonade/releases/latest";
  server.on("/to-http" + latest,
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + latest, 302); });
  auto limited = check_ai_tool_updates(true, {server.base_url(), 10s}, {});
  ASSERT_FALSE(limited);
  // Only the status number is checked, not the wording around it.
  EXPECT_NE(limited.error().message.find("403"), std::string::npos) << limited.error().message;
  status = 200;
  auto not_json = check_ai_tool_updates(true, {server.base_url(), 10s}, {});
  EXPECT_EQ(not_json.error().message, "Antwort ist kein JSON");
  auto unreachable = check_ai_tool_updates(true, {"https://127.0.0.1:1", 10s}, {});
  EXPECT_FALSE(unreachable);
  // The first address begins with HTTPS and is redirected to plain HTTP, the second is plain from
  // the start. Both must end in the same message.
  for (const std::string& base : {server.base_url() + "/to-http", plain.url()}) {
    SCOPED_TRACE(base);
    auto refused = check_ai_tool_updates(true, {base, 10s}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "nur HTTPS-Adressen sind erlaubt");
  }
  // Checked after both attempts: refusing means that no connection was used for a request, not
  // just that the answer was dropped.
  EXPECT_EQ(plain_requests, 0);
}

// Names are compared exactly, with no trimming and no change of case: " cpu" and "CPU" are both
// refused.
TEST(ServerUpkeep, InstallableBackendNames) {
  for (std::string_view name : {"cpu", "vulkan", "rocm", "cuda"})
    EXPECT_TRUE(is_installable_lemonade_backend(name)) << name;
  for (std::string_view name : {"auto", "CPU", "", " cpu", "metal"})
    EXPECT_FALSE(is_installable_lemonade_backend(name)) << name;
}

// Each value of `round` selects one course of the server's answer. Events that came before a
// failure must still have reached the sink, which is why the cases count them.
TEST(ServerUpkeep, InstallStreamsProgressBeforeItsAnswer) {
  std::atomic<int> round{0};
  FakeLemonadeServer server([&](const test::LoggedRequest&) -> Answer {
    const std::string sse = "text/event-stream";
    switch (round.load()) {
      case 0:
        return {200,
                sse,
                {"event: progress\ndata: {\"percent\":40,\"bytes_total\":1000}\n\n",
                 "event: complete\ndata: {\"percent\":100,\"bytes_total\":1000}\n\n"},
                {}};
      case 1:
        return test::json(R"({"error":{"message":"x"}})", 500);
      case 2:
        // The stream ends in the middle of the second event's name, with no blank line to complete
        // it. The progress event before it has already been delivered.
        return {200, sse, {"event: progress\ndata: {\"percent\":5}\n\n", "event: err"}, {}, true};
      case 3:
        // A failure reported inside a stream whose status is 200. Its data is plain text, not
        // JSON, and is quoted in the error as it stands.
        return {200, sse, {"event: progress\ndata: {\"percent\":5}\n\n", "event: error\ndata: kaputt\n\n"}, {}};
      default:
        return test::json(R"({"status":"ok"})");
    }
  });
  REQUIRE_LISTENING(server, "model server");
  const LemonadeClient client = lemonade_client_new(server.url());

  RecordingEventSink events;
  ASSERT_TRUE(install_backend_with_progress(events, client, "rocm", {}));
  // The request asks for a stream explicitly; without one there would be no progress to pass on.
  EXPECT_EQ(server.log().back().body, R"({"recipe":"llamacpp","backend":"rocm","stream":true})");
  EXPECT_EQ(server.calls().back(), "POST install");
  using Event = std::pair<std::string, std::string>;
  // The bytes are computed from percentage and total: 40 percent of 1000 gives 400.
  EXPECT_EQ(
      events.events(),
      (std::vector<Event>{{"lemonade-install-progress",
                           R"({"model_id":"rocm","bytes_downloaded":400,"total_bytes":1000,"percent":40.0})"},
                          {"lemonade-install-progress",
                           R"({"model_id":"rocm","bytes_downloaded":1000,"total_bytes":1000,"percent":100.0})"}}));

  struct Case {
    int round;
    std::string error;  // a prefix
    std::size_t events;
  };
  // Rounds 2 and 3 count one event each, the progress of 5 percent sent before the break. Round 4
  // reaches the default branch of the script.
  const std::vector<Case> cases = {
      {1, "Lemonade-Backend konnte nicht installiert werden: HTTP 500 Internal Server Error x", 0},
      {2, "Lemonade-Download-Stream abgebrochen", 1},
      {3, "Lemonade meldet einen Download-Fehler: kaputt", 1},
      {4, "", 1},  // a plain answer: one event of 100 %
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.round);
    round = c.round;
    // A new sink for each case, so that the count starts at zero.
    RecordingEventSink sink;
    auto got = install_backend_with_progress(sink, client, "vulkan", {});
    if (c.error.empty()) {
      EXPECT_TRUE(got);
      // A plain answer names no total, so the bytes are 0 and the total is null, yet the 100
      // percent tells the listener that the installation is finished.
      EXPECT_EQ(sink.events().at(0).second,
                R"({"model_id":"vulkan","bytes_downloaded":0,"total_bytes":null,"percent":100.0})");
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
      if (c.round == 1) {
        EXPECT_EQ(got.error().message, c.error);
      }
    }
    EXPECT_EQ(sink.events().size(), c.events);
  }

  // Here the connection itself fails, which gives a different message from an answer with an error
  // status.
  auto gone = install_backend_with_progress(events, lemonade_client_new(test::kNoServerUrl), "cpu", {});
  EXPECT_TRUE(gone.error().message.starts_with("Lemonade nicht erreichbar: ")) << gone.error().message;
}

// Neither stream contains a "complete" event, and both pulls still succeed: a body that ends
// properly is enough.
TEST(ModelDownload, ServerPullWithAndWithoutTotals) {
  std::atomic<int> round{0};
  FakeLemonadeServer server([&](const test::LoggedRequest&) -> Answer {
    const std::string sse = "text/event-stream";
    // The total comes as "total_download_size" here, while the installation streams use
    // "bytes_total". 25 percent of 2000 gives the 500 bytes expected below.
    if (round == 0) return {200, sse, {"event: progress\ndata: {\"percent\":25,\"total_download_size\":2000}\n\n"}, {}};
    return {200, sse, {"event: progress\ndata: {\"percent\":25}\n\n"}, {}};
  });
  REQUIRE_LISTENING(server, "model server");
  RecordingEventSink events;
  const LemonadeClient client = lemonade_client_new(server.url());
  ASSERT_TRUE(pull_server_model(events, client, "lemonade:Qwen3-4B-GGUF", {}));
  // The "lemonade:" prefix is taken off for the server, which knows the model by its bare name.
  // The events keep the full id, the one the caller used.
  EXPECT_EQ(server.log().back().body, R"({"model_name":"Qwen3-4B-GGUF","stream":true})");
  round = 1;
  ASSERT_TRUE(pull_server_model(events, client, "lemonade:Qwen3-4B-GGUF", {}));
  const auto got = events.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "model-download-progress");
  EXPECT_EQ(got[0].second,
            R"({"model_id":"lemonade:Qwen3-4B-GGUF","bytes_downloaded":500,"total_bytes":2000,"percent":25.0})");
  // The percentage is passed on even when no total is known. The bytes cannot be derived from it
  // alone and stay 0.
  EXPECT_EQ(got[1].second,
            R"({"model_id":"lemonade:Qwen3-4B-GGUF","bytes_downloaded":0,"total_bytes":null,"percent":25.0})");
}

}  // namespace
}  // namespace bjw
