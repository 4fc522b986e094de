// Catalogue downloads from a fake HTTPS file server on 127.0.0.1: progress per
// chunk, the ".part" file and its rename, refusals (plain HTTP, also after a
// redirect; files that are no GGUF file or not of the catalogue's size),
// bodies cut short or stalled, redirects, and a second download of the same
// model.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "ai_test_env.h"
#include "commands/model_download.h"
#include "fake_lemonade_server.h"
#include "peer_required.h"
#include "records/json.h"
#include "update_test_support.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeLemonadeServer;

// A door a server handler waits at (at most 30 s) until the test opens it.
class Gate {
 public:
  // The flag stays set, so a handler that arrives later passes at once, and opening twice does no
  // harm. All waiters are woken because more than one handler may stand at the same gate.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers a gate that was opened before the wait began as well as spurious
  // wake-ups. After 30 s it returns false, so a failing test ends instead of hanging; the handlers
  // go on either way.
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
  // Only a reference is kept: the gate must outlive the sink.
  explicit GateSink(Gate& gate) : gate_(gate) {}
  // Records first and opens afterwards, so the event is already in the list when the waiting
  // handler sends its next piece. Later events open the gate again, which changes nothing.
  void emit(std::string_view name, std::string payload) noexcept override {
    inner_.emit(name, std::move(payload));
    gate_.open();
  }
  // Checks each event's name on the way, so the tests need to compare only the payloads.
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

// The expected payload of a catalogue download. The percentage stays empty even when the total is
// known, so 3 of 8 bytes is written with both numbers and a null percent.
std::string progress(std::uint64_t bytes, std::optional<std::uint64_t> total) {
  return to_json(DownloadProgressDto{"test-model", bytes, total, std::nullopt});
}

// A small model file: the GGUF magic and four more bytes, sent in two pieces of 3 and 5.
const std::string kModel("GGUF\x03\0\0\0", 8);
// The cut lies inside the four-byte magic: the first piece is "GGU" and the second begins with
// "F". A check that looked only at the first chunk would refuse a good file. The model's length of
// 8 is given explicitly because the literal contains zero bytes, at which a plain C string would
// end.
const std::string kModelStart = kModel.substr(0, 3);
const std::string kModelRest = kModel.substr(3);

// 65536 bytes, so a body of 1 MiB goes out in 16 pieces.
constexpr std::size_t kPiece = 64 << 10;

// `count` bytes that start with `head`, sent in pieces of 64 KiB; with
// `announce` under their Content-Length, else chunked.
void serve_bytes(httplib::Response& res, std::size_t count, const std::string& head, bool announce) {
  // The provider runs after the route handler has returned, so the lambda shares ownership of the
  // body. A `head` longer than `count` is cut, and a shorter one is filled up with 0x11.
  auto body = std::make_shared<std::string>(head.substr(0, count));
  body->resize(count, '\x11');
  if (announce) {
    // The library calls the provider again with the new offset until `count` bytes are out; the
    // min keeps each write to one piece.
    res.set_content_provider(count, "application/octet-stream",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, std::min(length, kPiece));
                             });
    return;
  }
  // A chunked body has no length for the library to count down, so the position is kept here and
  // shared between the calls.
  auto offset = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider("application/octet-stream", [body, offset](std::size_t, httplib::DataSink& sink) {
    // Everything is out: done() writes the closing chunk, without which the client would take the
    // body for incomplete.
    if (*offset >= body->size()) {
      sink.done();
      return true;
    }
    // The last piece is whatever remains, which may be less than 64 KiB.
    const std::size_t n = std::min(kPiece, body->size() - *offset);
    const bool ok = sink.write(body->data() + *offset, n);
    *offset += n;
    // A failed write, for example because the client has refused the file and hung up, ends the
    // transfer.
    return ok;
  });
}

// The file routes of the fake HTTPS server. `first_seen` lets the second
// piece of "/files/eight" wait until the first one's event arrived (two
// chunks for sure); `hold` keeps "/files/stall" and "/files/held" waiting.
// "/files/to-http" sends the client to the plain HTTP server `plain`.
struct FileServer {
  // Declared before both servers and so destroyed after them: a handler never touches a gate that
  // is already gone.
  Gate first_seen, hold;
  // Counts the requests that reach the plain HTTP route. The tests expect it to stay 0.
  std::atomic<int> plain_requests{0};
  FakeLemonadeServer plain{[](const test::LoggedRequest&) { return test::json("{}", 404); }, 0,
                           [this](httplib::Server& s) {
                             // Serves a complete, valid model, so a client that followed the
                             // redirect would succeed and be noticed, instead of failing for some
                             // other reason.
                             s.Get("/plain/model", [this](const httplib::Request&, httplib::Response& res) {
                               ++plain_requests;
                               res.set_content(kModel, "application/octet-stream");
                             });
                           }};
  test::FakeUpdateServer tls;

  // Registers the routes. Handlers that use the gates or the plain server capture `this`, so the
  // object has to stay where it was built.
  FileServer() {
    tls.on("/files/eight", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(8, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call has offset 0 and sends 3 bytes; the library then
                                 // calls again with offset 3, and that call waits at the gate
                                 // before it sends the other 5.
                                 if (offset == 0) return sink.write(kModelStart.data(), 3);
                                 first_seen.wait();
                                 return sink.write(kModelRest.data(), 5);
                               });
    });
    // The same two pieces as "/files/eight", but behind `hold`, which no sink opens: the test
    // decides how long the download stays unfinished.
    tls.on("/files/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(8, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(kModelStart.data(), 3);
                                 hold.wait();
                                 return sink.write(kModelRest.data(), 5);
                               });
    });
    tls.on("/files/nolength", [](const httplib::Request&, httplib::Response& res) {
      auto n = std::make_shared<int>(0);
      res.set_chunked_content_provider("application/octet-stream", [n](std::size_t, httplib::DataSink& sink) {
        // `n` counts the calls. The first raises it to 1 and sends the 3 bytes, the second raises
        // it to 2 and sends the 5, and the third finds 2 and closes the body.
        if ((*n)++ < 2) return *n == 1 ? sink.write(kModelStart.data(), 3) : sink.write(kModelRest.data(), 5);
        sink.done();
        return true;
      });
    });
    tls.on("/files/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
    });
    // No body at all: the error text must be built from the status alone.
    tls.on("/files/empty-refusal", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    tls.on("/files/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(8, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write(kModelStart.data(), 3);
        return false;  // the connection is dropped 5 bytes short
      });
    });
    // Three of eight bytes arrive and then nothing, with the connection still open. The client has
    // to give up by its own stall limit, since the server waits at `hold`.
    tls.on("/files/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(8, "application/octet-stream",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(kModelStart.data(), 3);
                                 hold.wait();
                                 return false;
                               });
    });
    // "/files/hop/N" takes N + 1 redirects to reach the file, because hop/0 still redirects once.
    // So hop/9 needs ten and hop/10 needs eleven, one on each side of the limit.
    for (int left = 0; left <= 10; ++left) {
      tls.on("/files/hop/" + std::to_string(left), [left](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(left == 0 ? "/files/nolength" : "/files/hop/" + std::to_string(left - 1));
      });
    }
    tls.on("/files/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain.url() + "/plain/model");
    });
    // A login page with status 200, as a network portal would send it: the status is fine and only
    // the content gives it away.
    tls.serve("/files/html", 200, "<html><body>Bitte anmelden</body></html>", "text/html");
    // Shorter than the four-byte magic, yet a correct beginning of it.
    tls.serve("/files/two-bytes", 200, "GG", "application/octet-stream");
    tls.serve("/files/empty", 200, "", "application/octet-stream");
    // For an entry of 1 MiB: the size, a quarter and one byte more or less, both announced and chunked.
    struct Sized {
      const char* path;
      std::size_t count;
      bool announce;
    };
    // In numbers: exact is 1048576 bytes, upper-bound 1310720, large 1310721 and small 786431,
    // which is one byte below three quarters. The chunked ones are 2097152 and 262144 bytes where
    // they are not exact.
    for (const Sized& z : {Sized{"/sized/exact", 1 << 20, true}, Sized{"/sized/exact-chunked", 1 << 20, false},
                           Sized{"/sized/upper-bound", (1 << 20) / 4 * 5, true},
                           Sized{"/sized/large", (1 << 20) / 4 * 5 + 1, true},
                           Sized{"/sized/large-chunked", 2 << 20, false},
                           Sized{"/sized/small", (1 << 20) / 4 * 3 - 1, true},
                           Sized{"/sized/small-chunked", 256 << 10, false}}) {
      // `z` is captured by value because the list it refers to is gone by the time a request
      // arrives.
      tls.on(z.path, [z](const httplib::Request&, httplib::Response& res) {
        serve_bytes(res, z.count, kModel, z.announce);
      });
    }
    // The right size with the wrong first bytes, so that only the check of the magic can refuse
    // it.
    tls.on("/sized/not-gguf", [](const httplib::Request&, httplib::Response& res) {
      serve_bytes(res, 1 << 20, "PK\x03\x04", true);
    });
  }
  bool running() const { return plain.running(); }
};

// One download setup per test: the servers, the folders and a single catalogue entry whose address
// each run replaces. `services` points back into this object, so it must not be copied or moved.
struct Download {
  FileServer files;
  test::AiEnv env;
  // Holds the text that entry.url is set from, so it stays alive during a download whether the
  // entry copies it or merely refers to it.
  std::string url;
  // No size: any size is taken (the sized test sets one).
  CatalogModel entry{"test-model", "Test", "", "", "model.gguf", 0, 0, 0, ChatTemplateKind::ChatMl, false};
  DownloadServices services;

  Download() {
    // Knows exactly one id. Any other gives a null pointer, which the command reports as an
    // unknown model.
    services.find_model = [this](std::string_view id) { return id == entry.id ? &entry : nullptr; };
  }
  // An ASSERT that leaves a test early would otherwise leave a handler at a closed gate for up to
  // 30 s while the servers are being stopped. The destructor's body runs before the members are
  // destroyed, so this is early enough.
  ~Download() {  // before the server stops: no handler waits any more
    files.hold.open();
    files.first_seen.open();
  }
  fs::path target() const { return env.models() / "model.gguf"; }
  fs::path part() const { return env.models() / "model.gguf.part"; }
  // Points the entry at a path on the HTTPS server and runs the command to its end on the calling
  // thread. The address stays in `url`, where the tests pick it up for the expected messages.
  Result<void> run(const std::string& path, EventSink& events, std::string id = "test-model") {
    url = files.tls.base_url() + path;
    entry.url = url;
    return download_catalog_model_command(events, env.folders, services, id, {});
  }
};

// Progress must be reported while the body is still arriving. The server holds back the last 5
// bytes until the event for the first 3 has been recorded, which makes the sequence of two events
// certain.
TEST(ModelDownload, ChunksBecomeEventsAndTheFileIsRenamed) {
  Download d;
  REQUIRE_LISTENING(d.files, "file server");
  // Longer than the 8 bytes of the model: had the new file merely been written over it, the old
  // tail would show in the comparison below.
  test::write_file(d.target(), "an older, longer file");  // replaced
  GateSink events(d.files.first_seen);
  auto done = d.run("/files/eight", events);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(events.payloads(), (std::vector<std::string>{progress(3, 8), progress(8, 8)}));
  EXPECT_EQ(test::read_file(d.target()), kModel);
  EXPECT_FALSE(fs::exists(d.part()));

  // Nothing waits for this gate. The two chunks may therefore arrive together, and only the last
  // event is certain; the number of events is left open.
  Gate unused;
  GateSink chunked(unused);
  ASSERT_TRUE(d.run("/files/nolength", chunked));
  const auto payloads = chunked.payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), progress(8, std::nullopt));  // no Content-Length: all totals null
  for (const auto& p : payloads) EXPECT_NE(p.find(R"("total_bytes":null,"percent":null)"), std::string::npos) << p;
  EXPECT_EQ(test::read_file(d.target()), kModel);
}

// Runs each refusal against an empty models folder, so neither a model nor a part file can be left
// over from the case before.
TEST(ModelDownload, RefusalsAndRedirects) {
  Download d;
  REQUIRE_LISTENING(d.files, "file server");
  RecordingEventSink events;
  struct Case {
    std::string path;
    std::string error;  // empty: success
  };
  // The port is known only at run time, so "{url}" stands for the requested address and is filled
  // in before the comparison.
  const std::vector<Case> cases = {
      {"/files/missing", "Download fehlgeschlagen: HTTP 404 Not Found"},
      {"/files/empty-refusal", "Download fehlgeschlagen: HTTP 503 Service Unavailable"},
      {"/files/hop/9", ""},  // ten redirects
      {"/files/hop/10", "Download von {url} fehlgeschlagen: Maximum (10) redirects followed"},
      {"/files/to-http", "Download von {url} fehlgeschlagen: nur HTTPS-Adressen sind erlaubt"},
      {"/files/html", Error(ErrorCode::download_not_gguf).message},
      {"/files/two-bytes", Error(ErrorCode::download_not_gguf).message},
      {"/files/empty", Error(ErrorCode::download_not_gguf).message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Also removes the folder itself. The check after the run shows that the command creates it
    // again, even for a download that is refused.
    fs::remove_all(d.env.models());
    auto got = d.run(c.path, events);
    EXPECT_TRUE(fs::is_directory(d.env.models()));
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message;
      EXPECT_EQ(test::read_file(d.target()), kModel);
      continue;
    }
    ASSERT_FALSE(got);
    std::string want = c.error;
    // 5 is the length of "{url}". What goes in is the address first asked for, not the one a
    // redirect led to.
    if (const auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, d.url);
    EXPECT_EQ(got.error().message, want);
    EXPECT_FALSE(fs::exists(d.part()));
    EXPECT_FALSE(fs::exists(d.target()));
  }

  EXPECT_EQ(d.files.plain_requests.load(), 0) << "the redirect to plain HTTP is not followed";

  RecordingEventSink quiet;
  // Set directly, because run() would put the address of the HTTPS server in front.
  d.entry.url = d.url = d.files.plain.url() + "/plain/model";
  auto plain = download_catalog_model_command(quiet, d.env.folders, d.services, "test-model", {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Download von " + d.url + " fehlgeschlagen: nur HTTPS-Adressen sind erlaubt");
  EXPECT_EQ(d.files.plain_requests.load(), 0);

  d.entry.url = d.url = "https://127.0.0.1:1/x";
  auto unreachable = download_catalog_model_command(quiet, d.env.folders, d.services, "test-model", {});
  ASSERT_FALSE(unreachable);
  // Only the beginning is compared; the reason after it depends on how the system words a failed
  // connection.
  EXPECT_TRUE(unreachable.error().message.starts_with("Download von https://127.0.0.1:1/x fehlgeschlagen: "))
      << unreachable.error().message;

  auto unknown = download_catalog_model_command(quiet, d.env.folders, d.services, "local:/tmp/x.gguf", {});
  EXPECT_EQ(unknown.error().message, "Unbekanntes Modell: local:/tmp/x.gguf");
  // Covers the last three calls: a plain address, an unreachable server and an unknown id each
  // fail without any progress event.
  EXPECT_TRUE(quiet.events().empty());
}

// With an entry of 1 MiB, a file of 1310720 bytes is still taken and one of 786431 is refused. The
// limits hold for an announced length as well as for a chunked body, whose size shows only while
// it is read.
TEST(ModelDownload, TheFileMustHaveTheCataloguesSize) {
  Download d;
  REQUIRE_LISTENING(d.files, "file server");
  d.entry.size_mb = 1;
  struct Case {
    std::string path;
    std::string cause;  // after the size text; empty: taken
  };
  // "/sized/large-chunked" has no length to quote, so its message names the limit that was passed,
  // not the 2097152 bytes the server had ready. The small chunked body is read to its end and can
  // be given exactly.
  const std::vector<Case> cases = {
      {"/sized/exact", ""},
      {"/sized/exact-chunked", ""},
      {"/sized/upper-bound", ""},
      {"/sized/large", "1310721 Bytes statt etwa 1 MiB"},
      {"/sized/large-chunked", "mehr als 1310720 Bytes statt etwa 1 MiB"},
      {"/sized/small", "786431 Bytes statt etwa 1 MiB"},
      {"/sized/small-chunked", "262144 Bytes statt etwa 1 MiB"},
      {"/sized/not-gguf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string older = "GGUF the model downloaded before";
    // Written anew for each case, because a successful one replaces it.
    test::write_file(d.target(), older);
    RecordingEventSink events;
    auto got = d.run(c.path, events);
    EXPECT_FALSE(fs::exists(d.part()));
    if (c.path == "/sized/not-gguf") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::download_not_gguf);
      EXPECT_EQ(test::read_file(d.target()), older);
    } else if (c.cause.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      const std::string file = test::read_file(d.target());
      EXPECT_TRUE(file.starts_with(kModel));
      // At least 1 MiB and not exactly, since the upper-bound case is a quarter larger.
      EXPECT_GE(file.size(), 1u << 20);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "Die Modell-Datei hat nicht die erwartete Größe: " + c.cause);
      EXPECT_EQ(test::read_file(d.target()), older) << "a refused file replaces nothing";
    }
  }
}

// A body that breaks off differs from a refused file: the bytes received so far stay in the part
// file, and the target name never appears.
TEST(ModelDownload, ShortAndStalledBodiesKeepTheirPartFile) {
  Download d;
  REQUIRE_LISTENING(d.files, "file server");
  RecordingEventSink events;
  auto cut = d.run("/files/short", events);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("Fehler beim Lesen des Download-Streams: ")) << cut.error().message;
  EXPECT_EQ(test::read_file(d.part()), kModelStart);
  EXPECT_FALSE(fs::exists(d.target()));

  // Far below the 30 s the handler waits at its gate, so it is the client that ends the transfer.
  d.services.limits.stall_time = 1s;
  // Without this the part file checked below could still be the one from the cut download, which
  // has the same content.
  fs::remove(d.part());
  auto stalled = d.run("/files/stall", events);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().message.starts_with("Fehler beim Lesen des Download-Streams: "))
      << stalled.error().message;
  EXPECT_EQ(test::read_file(d.part()), kModelStart);
  EXPECT_FALSE(fs::exists(d.target()));
}

// Holds one download half finished and starts the same model again. The second must be refused at
// once, and the lock on the model must be gone when the first has ended.
TEST(ModelDownload, SecondDownloadOfTheSameModelIsRefused) {
  Download d;
  REQUIRE_LISTENING(d.files, "file server");
  RecordingEventSink events;
  // Set before the thread starts; from then on both downloads only read the entry.
  d.url = d.files.tls.base_url() + "/files/held";
  d.entry.url = d.url;
  auto first = std::async(std::launch::async, [&] {
    return download_catalog_model_command(events, d.env.folders, d.services, "test-model", {});
  });
  // Waits up to 30 s (3000 times 10 ms) for the first event, which proves that the first download
  // is really under way before the second is tried.
  for (int i = 0; i < 3000 && events.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(events.events().empty());
  auto second = download_catalog_model_command(events, d.env.folders, d.services, "test-model", {});
  EXPECT_EQ(second.error().message, "Das Modell test-model wird bereits heruntergeladen");
  d.files.hold.open();
  auto ended = first.get();
  EXPECT_TRUE(ended) << ended.error().message;
  // `hold` stays open, so this run goes through without waiting.
  EXPECT_TRUE(download_catalog_model_command(events, d.env.folders, d.services, "test-model", {}));  // free again
}

}  // namespace
}  // namespace bjw
