// Catalogue downloads from a fake file server on 127.0.0.1: progress per
// chunk, the ".part" file and its rename, refusals, bodies cut short or
// stalled, redirects, and a second download of the same model.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "ai_test_env.h"
#include "commands/model_download.h"
#include "fake_lemonade_server.h"
#include "peer_required.h"
#include "records/json.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeLemonadeServer;

// A door a server handler waits at (at most 30 s) until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records the events and opens `gate` at the first one.
class GateSink final : public EventSink {
 public:
  explicit GateSink(Gate& gate) : gate_(gate) {}
  void emit(std::string_view name, std::string payload) noexcept override {
    inner_.emit(name, std::move(payload));
    gate_.open();
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : inner_.events()) {
      EXPECT_EQ(name, "model-download-progress");
      out.push_back(payload);
    }
    return out;
  }

 private:
  Gate& gate_;
  RecordingEventSink inner_;
};

std::string progress(std::uint64_t bytes, std::optional<std::uint64_t> total) {
  return to_json(DownloadProgressDto{"test-model", bytes, total, std::nullopt});
}

// The file routes of the fake server. `first_seen` lets the second piece of
// "/files/eight" wait until the first one's event arrived (two chunks for
// sure); `hold` keeps "/files/stall" and "/files/held" waiting.
struct FileServer {
  Gate first_seen, hold;
  FakeLemonadeServer::Routes routes() {
    return [this](httplib::Server& s) {
      s.Get("/files/eight", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(8, "application/octet-stream",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write("abc", 3);
                                   first_seen.wait();
                                   return sink.write("defgh", 5);
                                 });
      });
      s.Get("/files/held", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(8, "application/octet-stream",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write("abc", 3);
                                   hold.wait();
                                   return sink.write("defgh", 5);
                                 });
      });
      s.Get("/files/nolength", [](const httplib::Request&, httplib::Response& res) {
        auto n = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/octet-stream", [n](std::size_t, httplib::DataSink& sink) {
          if ((*n)++ < 2) return sink.write(*n == 1 ? "abc" : "defgh", *n == 1 ? 3 : 5);
          sink.done();
          return true;
        });
      });
      s.Get("/files/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
      });
      s.Get("/files/empty-refusal", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
      s.Get("/files/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(8, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("abc", 3);
          return false;  // the connection is dropped 5 bytes short
        });
      });
      s.Get("/files/stall", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(8, "application/octet-stream",
                                 [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write("abc", 3);
                                   hold.wait();
                                   return false;
                                 });
      });
      s.Get(R"(/files/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        res.set_redirect(left == 0 ? "/files/nolength" : "/files/hop/" + std::to_string(left - 1));
      });
    };
  }
};

struct Download {
  FileServer files;
  FakeLemonadeServer server{[](const test::LoggedRequest&) { return test::json("{}", 404); }, 0, files.routes()};
  test::AiEnv env;
  std::string url;
  CatalogModel entry{"test-model", "Test", "", "model.gguf", 1, 0, 0, ChatTemplateKind::ChatMl, false};
  ActiveDownloads active;
  DownloadServices services;

  Download() {
    services.find_model = [this](std::string_view id) { return id == entry.id ? &entry : nullptr; };
    services.active = &active;
  }
  ~Download() {  // before the server stops: no handler waits any more
    files.hold.open();
    files.first_seen.open();
  }
  fs::path target() const { return env.models() / "model.gguf"; }
  fs::path part() const { return env.models() / "model.gguf.part"; }
  Result<void> run(const std::string& path, EventSink& events, std::string id = "test-model") {
    url = server.url() + path;
    entry.url = url;
    return download_catalog_model_command(events, env.folders, services, id, {});
  }
};

#define REQUIRE_SERVER(server) \
  if (!(server).running()) BJW_PEER_UNAVAILABLE("the fake file server could not listen on 127.0.0.1")

TEST(ModelDownload, ChunksBecomeEventsAndTheFileIsRenamed) {
  Download d;
  REQUIRE_SERVER(d.server);
  test::write_file(d.target(), "an older, longer file");  // replaced
  GateSink events(d.files.first_seen);
  auto done = d.run("/files/eight", events);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(events.payloads(), (std::vector<std::string>{progress(3, 8), progress(8, 8)}));
  EXPECT_EQ(test::read_file(d.target()), "abcdefgh");
  EXPECT_FALSE(fs::exists(d.part()));

  Gate unused;
  GateSink chunked(unused);
  ASSERT_TRUE(d.run("/files/nolength", chunked));
  const auto payloads = chunked.payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), progress(8, std::nullopt));  // no Content-Length: all totals null
  for (const auto& p : payloads) EXPECT_NE(p.find(R"("total_bytes":null,"percent":null)"), std::string::npos) << p;
  EXPECT_EQ(test::read_file(d.target()), "abcdefgh");
}

TEST(ModelDownload, RefusalsAndRedirects) {
  Download d;
  REQUIRE_SERVER(d.server);
  RecordingEventSink events;
  struct Case {
    std::string path;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"/files/missing", "Download fehlgeschlagen: HTTP 404 Not Found"},
      {"/files/empty-refusal", "Download fehlgeschlagen: HTTP 503 Service Unavailable"},
      {"/files/hop/9", ""},  // ten redirects
      {"/files/hop/10", "Download von {url} fehlgeschlagen: Maximum (10) redirects followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(d.env.models());
    auto got = d.run(c.path, events);
    EXPECT_TRUE(fs::is_directory(d.env.models()));
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message;
      EXPECT_EQ(test::read_file(d.target()), "abcdefgh");
      continue;
    }
    ASSERT_FALSE(got);
    std::string want = c.error;
    if (const auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, d.url);
    EXPECT_EQ(got.error().message, want);
    EXPECT_FALSE(fs::exists(d.part()));
    EXPECT_FALSE(fs::exists(d.target()));
  }

  RecordingEventSink quiet;
  d.entry.url = d.url = test::kNoServerUrl + std::string("/x");
  auto unreachable = download_catalog_model_command(quiet, d.env.folders, d.services, "test-model", {});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("Download von http://127.0.0.1:1/x fehlgeschlagen: "))
      << unreachable.error().message;

  auto unknown = download_catalog_model_command(quiet, d.env.folders, d.services, "local:/tmp/x.gguf", {});
  EXPECT_EQ(unknown.error().message, "Unbekanntes Modell: local:/tmp/x.gguf");
  EXPECT_TRUE(quiet.events().empty());
}

TEST(ModelDownload, ShortAndStalledBodiesKeepTheirPartFile) {
  Download d;
  REQUIRE_SERVER(d.server);
  RecordingEventSink events;
  auto cut = d.run("/files/short", events);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("Fehler beim Lesen des Download-Streams: ")) << cut.error().message;
  EXPECT_EQ(test::read_file(d.part()), "abc");
  EXPECT_FALSE(fs::exists(d.target()));

  d.services.limits.stall_time = 1s;
  fs::remove(d.part());
  auto stalled = d.run("/files/stall", events);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().message.starts_with("Fehler beim Lesen des Download-Streams: "))
      << stalled.error().message;
  EXPECT_EQ(test::read_file(d.part()), "abc");
  EXPECT_FALSE(fs::exists(d.target()));
}

TEST(ModelDownload, SecondDownloadOfTheSameModelIsRefused) {
  Download d;
  REQUIRE_SERVER(d.server);
  RecordingEventSink events;
  d.url = d.server.url() + "/files/held";
  d.entry.url = d.url;
  auto first = std::async(std::launch::async, [&] {
    return download_catalog_model_command(events, d.env.folders, d.services, "test-model", {});
  });
  for (int i = 0; i < 3000 && events.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(events.events().empty());
  auto second = download_catalog_model_command(events, d.env.folders, d.services, "test-model", {});
  EXPECT_EQ(second.error().message, "Das Modell test-model wird bereits heruntergeladen");
  d.files.hold.open();
  auto ended = first.get();
  EXPECT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(download_catalog_model_command(events, d.env.folders, d.services, "test-model", {}));  // free again
}

}  // namespace
}  // namespace bjw
