// The update check against a fake HTTPS update server: versions, signatures
// bound to version and target, the translated notes and the cached update.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <nlohmann/json.hpp>

#include "runtime/clock.h"
#include "update/update_check.h"
#include "update_test_support.h"

namespace bjw {
namespace {

using test::FakeUpdateServer;
using test::TestSigner;

constexpr const char* kManifest = "/brenviajunkwarden/updates/latest.json";
constexpr const char* kNotes = "/brenviajunkwarden/updates/notes-i18n.json";

// Builds a manifest with one package, filed under the given target. With `notes` null the key is
// left out altogether instead of being written as null. The package address points at port 1,
// where the fake server does not listen, so these tests do not depend on a package download.
std::string manifest(const std::string& version, const std::string& signature, const char* notes = nullptr,
                     const std::string& target = "linux-x86_64") {
  nlohmann::ordered_json j;
  j["version"] = version;
  if (notes) j["notes"] = notes;
  j["packages"][target] = {{"url", "https://127.0.0.1:1/p"}, {"signature", signature}};
  return j.dump();
}

// Each test gets a fresh server, key pair and state, and `config()` ties the first two together.
// Within one test the state stays the same across checks, so the language and the cached update
// carry over from one `check` to the next.
class UpdateCheck : public ::testing::Test {
 protected:
  platform::UpdaterConfig config() {
    platform::UpdaterConfig c;
    c.manifest_url = server.base_url() + kManifest;
    // The installed version that the cases compare against. 1.9.9 counts as older because 9 is
    // less than 10 in the second part, though as plain text "1.9.9" would sort after "1.10.13".
    c.version = "1.10.13";
    c.public_key = signer.public_key_setting();
    c.executable = "/nonexistent/bjw";
    return c;
  }
  UpdateService service() { return make_update_service(config()); }
  // Signs the fixed bytes "pkg", as no package is at hand during a check. What the cases vary is
  // the signed comment: `signed_for("1.10.12")` gives "version:1.10.12 target:linux-x86_64", which
  // must not pass for a manifest that says 1.10.14.
  std::string signed_for(const std::string& version, const std::string& target = "linux-x86_64") {
    return signer.sign("pkg", "version:" + version + " target:" + target);
  }
  Result<std::optional<AvailableUpdate>> check(UpdateService svc) {
    return check_update_with_notes(state, svc, StopToken::make(real_clock()));
  }

  FakeUpdateServer server;
  TestSigner signer;
  AppState state{AppStateInit{}};
};

TEST_F(UpdateCheck, VersionsAndSignatures) {
  // Has a random key id of its own, so its signature names a key other than the configured one
  // even though its comment fits.
  TestSigner stranger;
  struct Case {
    const char* name;
    std::string body;
    // Empty together with an empty `error` means that the check succeeds and offers nothing, as
    // for an equal version or a manifest without this target.
    std::optional<std::string> found;  // version found
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"older", manifest("1.9.9", signed_for("1.9.9")), std::nullopt, std::nullopt},
      {"equal", manifest("1.10.13", signed_for("1.10.13")), std::nullopt, std::nullopt},
      {"newer", manifest("1.10.14", signed_for("1.10.14")), "1.10.14", std::nullopt},
      {"missing target", manifest("1.10.14", signed_for("1.10.14"), nullptr, "windows-x86_64"), std::nullopt,
       std::nullopt},
      {"old signed package as new", manifest("1.10.14", signed_for("1.10.12")), std::nullopt,
       "Update-Signatur gehört nicht zu dieser Version"},
      {"other target's signature", manifest("1.10.14", signed_for("1.10.14", "windows-x86_64")), std::nullopt,
       "Update-Signatur gehört nicht zu dieser Version"},
      {"wrong key id", manifest("1.10.14", stranger.sign("pkg", "version:1.10.14 target:linux-x86_64")),
       std::nullopt, "Update ist mit einem fremden Schlüssel signiert"},
      {"not json", "<html>", std::nullopt, "Update-Manifest ist ungültig"},
  };
  for (const auto& c : cases) {
    // Replaces the answer of the previous case, so one server does for the whole table.
    server.serve(kManifest, 200, c.body);
    auto r = check(service());
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    // Two layers: `r` itself tells failure from success, and the optional inside tells whether
    // there is an update.
    EXPECT_EQ(r->has_value(), c.found.has_value()) << c.name;
    if (c.found) {
      EXPECT_EQ((*r)->version, *c.found) << c.name;
    }
  }
}

// The body is a manifest that would give an update with status 200, so the error can come from the
// status alone.
TEST_F(UpdateCheck, ManifestStatusMustBe200) {
  server.serve(kManifest, 404, manifest("1.10.14", signed_for("1.10.14")));
  auto r = check(service());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Update-Server antwortet mit Status 404");
}

// The order of choice: the text for the UI language from the notes file, even when it is empty,
// then the manifest's notes, then none. The notes file must carry exactly the offered version and
// be valid JSON to its end. Its HTTP status does not decide: a 404 with a valid body is still
// used, unlike for the manifest.
TEST_F(UpdateCheck, NotesInTheUiLanguage) {
  const std::string valid = R"({"version":"1.10.14","notes":{"en":"English","de":"Deutsch","it":""}})";
  struct Case {
    const char* name;
    Lang lang;
    int status;
    std::string body;
    const char* manifest_notes;
    std::optional<std::string> expected;
  };
  // In the last case the run of 'a' alone is 1,048,576 bytes, so the JSON around it takes the body
  // over 1 MiB. The text is otherwise valid, which leaves the size as the reason for falling back.
  const std::vector<Case> cases = {
      {"english", kEnglish, 200, valid, "manifest", "English"},
      {"empty italian is used", kItalian, 200, valid, "manifest", ""},
      {"no french: manifest's notes", kFrench, 200, valid, "manifest", "manifest"},
      {"no french, none in manifest", kFrench, 200, valid, nullptr, std::nullopt},
      {"404 html", kEnglish, 404, "<html>nope</html>", "manifest", "manifest"},
      {"404 valid json", kEnglish, 404, valid, "manifest", "English"},
      {"leading v", kEnglish, 200, R"({"version":"v1.10.14","notes":{"en":"x"}})", "manifest", "manifest"},
      {"leading blank", kEnglish, 200, R"({"version":" 1.10.14","notes":{"en":"x"}})", "manifest", "manifest"},
      {"trailing text", kEnglish, 200, valid + " x", "manifest", "manifest"},
      {"region is no match", kEnglish, 200, R"({"version":"1.10.14","notes":{"en-GB":"x","EN":"y"}})", "manifest",
       "manifest"},
      {"over 1 MiB", kEnglish, 200,
       R"({"version":"1.10.14","notes":{"en":")" + std::string(1024 * 1024, 'a') + R"("}})", "manifest",
       "manifest"},
  };
  for (const auto& c : cases) {
    // The language reaches the check through the state and not through the service, so it has to
    // be set before the call.
    state.language.set(c.lang);
    server.serve(kManifest, 200, manifest("1.10.14", signed_for("1.10.14"), c.manifest_notes));
    server.serve(kNotes, c.status, c.body);
    auto r = check(service());
    ASSERT_TRUE(r && *r) << c.name;
    EXPECT_EQ((*r)->notes, c.expected) << c.name;
    // What the check returns and what it leaves in the state must be the same update, chosen notes
    // included.
    EXPECT_EQ(available_update_json(*r), available_update_json(state.available_update.copy())) << c.name;
  }
}

// Neither source has notes here: the manifest carries none and the notes server cannot be reached.
// The update must still be found, with null notes and no error.
TEST_F(UpdateCheck, UnreachableNotesServerGivesTheManifestNotes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so the system picks a free one, and `getsockname` reads back
  // which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // a closed loopback port
  server.serve(kManifest, 200, manifest("1.10.14", signed_for("1.10.14")));
  auto svc = service();
  // Just the notes address is changed; the manifest still comes from the running server. The port
  // is in network byte order, hence `ntohs`.
  svc.notes_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + kNotes;
  auto r = check(std::move(svc));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(available_update_json(*r), R"({"version":"1.10.14","notes":null})");
}

// The order of the three checks matters. The first fills the cache, so that the failed second one
// has something to keep, and the third, which succeeds without a newer version, has something to
// clear.
TEST_F(UpdateCheck, CachedUpdateIsSetClearedAndKept) {
  server.serve(kManifest, 200, manifest("1.10.14", signed_for("1.10.14"), "n"));
  ASSERT_TRUE(check(service()));
  EXPECT_EQ(available_update_json(state.available_update.copy()), R"({"version":"1.10.14","notes":"n"})");
  server.serve(kManifest, 500, "down");
  EXPECT_FALSE(check(service()));
  EXPECT_EQ(available_update_json(state.available_update.copy()), R"({"version":"1.10.14","notes":"n"})");
  server.serve(kManifest, 200, manifest("1.10.13", signed_for("1.10.13")));
  auto r = check(service());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(state.available_update.copy());
}

// An empty address and an empty key are tried one at a time, each from a complete config, so that
// each setting is shown to be needed by itself.
TEST_F(UpdateCheck, UnsetBuildSettingsFailInGerman) {
  auto c = config();
  c.manifest_url.clear();
  auto r = check(make_update_service(c));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet");
  c = config();
  c.public_key.clear();
  EXPECT_FALSE(check(make_update_service(c)));
}

TEST_F(UpdateCheck, SilentServerEndsByTimeOut) {
  // The server's thread may still wait here when the test body has ended: the
  // gate is shared with the handler, so it lives until the server is stopped.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  server.on(kManifest, [gate](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gate->mu);
    // Waits far longer than the client's limit of one second, yet not for ever. The predicate also
    // covers a release that comes before this thread starts to wait.
    gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->released; });
    res.set_content("{}", "application/json");
  });
  auto c = config();
  c.check_limits.total = std::chrono::milliseconds{1000};  // shortened
  auto r = check(make_update_service(c));
  {
    // The release comes before the assertions: a failing `ASSERT_FALSE` leaves the test at once,
    // and the server's destructor would then have to wait for the handler to run out its 30
    // seconds.
    std::lock_guard lock(gate->mu);
    gate->released = true;
  }
  gate->cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Update-Server: Zeitüberschreitung");
}

}  // namespace
}  // namespace bjw
