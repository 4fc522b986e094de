// Installing into a temporary executable from the fake HTTPS server, and the
// progress throttle on a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/file_ops.h"
#include "update/signed_updater.h"
#include "update/update_install.h"
#include "update_test_support.h"

namespace bjw {
namespace {

using test::FakeUpdateServer;
using test::TestSigner;

// Names the same version as `offer()`, so a package signed with it matches the offer.
constexpr const char* kComment = "version:1.10.14 target:linux-x86_64";

// `dir` holds nothing but the executable, which `expect_unchanged` relies on when it counts files.
// The server keeps its CA file in a directory of its own, so that does not disturb the count.
class UpdateInstall : public ::testing::Test {
 protected:
  // A stream creates the file without execute permission, so the mode is set by hand; the install
  // test later expects to find 0755 again. The package has 204,814 bytes, more than both the
  // 1024-byte cap and the 4096 bytes of the truncated answer below.
  void SetUp() override {
    exe = dir.path() / "bjw";
    std::ofstream(exe) << "old executable";
    chmod(exe.c_str(), 0755);
    package = std::string(200 * 1024, 'n') + "new executable";
  }
  platform::UpdaterConfig config() {
    platform::UpdaterConfig c;
    c.manifest_url = server.base_url() + "/brenviajunkwarden/updates/latest.json";
    c.public_key = signer.public_key_setting();
    c.version = "1.10.13";
    c.executable = exe;
    return c;
  }
  // Made by hand without a manifest or a check, so a case can hand any signature straight to the
  // install step.
  platform::UpdateOffer offer(const std::string& signature) {
    return {"1.10.14", std::nullopt, server.base_url() + "/pkg", signature};
  }
  // An updater that cannot be made and an install that fails both come back as the error of the
  // one result.
  Result<void> install(const platform::UpdaterConfig& c, const platform::UpdateOffer& o) {
    auto updater = make_self_updater(c);
    if (!updater) return std::unexpected(updater.error());
    return (*updater)->download_and_install(o, {}, StopToken::make(real_clock()));
  }
  // Looks at the content and also counts the directory entries, since a failed install could leave
  // the old file whole and still drop a partial download beside it.
  void expect_unchanged(const char* name) {
    EXPECT_EQ(platform::read_whole_file(exe).value_or(""), "old executable") << name;
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << name << ": a temporary file was left";
  }

  test::TempDir dir;
  std::filesystem::path exe;
  std::string package;
  FakeUpdateServer server;
  TestSigner signer;
};

TEST_F(UpdateInstall, ReplacesTheExecutable) {
  server.serve("/pkg", 200, package, "application/octet-stream");
  for (bool prehashed : {true, false}) {
    // Puts the old content back for the second round. Otherwise the package from the first round
    // would still be there, and the comparison would hold even if nothing had been written.
    std::ofstream(exe, std::ios::trunc) << "old executable";
    auto r = install(config(), offer(signer.sign(package, kComment, prehashed)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(platform::read_whole_file(exe).value_or(""), package);
    struct stat st{};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that `st_mode` also holds.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Every case departs from a good install in one point. "altered comment" is signed with the right
// key over the right bytes but names 1.10.15 for an offer of 1.10.14, and "status 404" sends the
// correct package, so the status alone must stop it.
TEST_F(UpdateInstall, FailuresLeaveTheExecutable) {
  TestSigner stranger;
  auto small = config();
  small.download_limits.max_bytes = 1024;
  struct Case {
    const char* name;
    platform::UpdaterConfig config;
    platform::UpdateOffer offer;
    // Run just before the install, as all cases share the path "/pkg" and each replaces what the
    // last one put there.
    std::function<void()> serve;
  };
  const auto serve_package = [&] { server.serve("/pkg", 200, package, "application/octet-stream"); };
  std::vector<Case> cases = {
      {"bad signature", config(), offer(signer.sign("other bytes", kComment)), serve_package},
      {"foreign key", config(), offer(stranger.sign(package, kComment)), serve_package},
      {"altered comment", config(), offer(signer.sign(package, "version:1.10.15 target:linux-x86_64")),
       serve_package},
      {"over cap", small, offer(signer.sign(package, kComment)), serve_package},
      {"status 404", config(), offer(signer.sign(package, kComment)),
       [&] { server.serve("/pkg", 404, package, "application/octet-stream"); }},
      {"http redirect", config(), offer(signer.sign(package, kComment)),
       [&] {
         server.on("/pkg", [&](const httplib::Request&, httplib::Response& res) {
           res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/plain");
         });
       }},
      {"truncated body", config(), offer(signer.sign(package, kComment)),
       [&] {
         server.on("/pkg", [&](const httplib::Request&, httplib::Response& res) {
           res.set_content_provider(package.size(), "application/octet-stream",
                                    [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call comes with offset 0 and sends 4096 of the
                                      // 204,814 bytes announced. The next has offset 4096, and
                                      // returning false ends the answer short of its length.
                                      if (offset > 0) return false;  // breaks off after the first part
                                      sink.write(package.data(), 4096);
                                      return true;
                                    });
         });
       }},
  };
  for (auto& c : cases) {
    c.serve();
    auto r = install(c.config, c.offer);
    EXPECT_FALSE(r) << c.name;
    expect_unchanged(c.name);
  }
}

struct Chunk {
  std::uint64_t length;
  std::optional<std::uint64_t> total;
  int advance_ms;  // before the chunk
  bool event;
};

// An event is due for the first chunk, once 150 ms have passed since the last event, or when the
// sum has reached the total. With total 30, the third chunk of 10 reports at 2 ms, and so does the
// one after it at sum 35. A total of 0 is reached by any sum.
TEST(UpdateProgress, ThrottleOnTheClock) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  };
  const std::vector<Case> cases = {
      {"first chunk at once", {{10, std::nullopt, 0, true}}},
      {"149 ms: none, 150 ms: one",
       {{10, std::nullopt, 0, true}, {10, std::nullopt, 149, false}, {10, std::nullopt, 1, true}}},
      {"total reached whatever the time",
       {{10, 30, 0, true}, {10, 30, 1, false}, {10, 30, 1, true}, {5, 30, 1, true}}},
      {"total 0: every chunk", {{10, 0, 0, true}, {10, 0, 0, true}}},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<FakeClock>();
    RecordingEventSink events;
    UpdateProgress progress(events, clock);
    std::size_t expected = 0;
    std::uint64_t sum = 0;
    for (const auto& chunk : c.chunks) {
      clock->advance(std::chrono::milliseconds(chunk.advance_ms));
      progress.on_update_chunk(chunk.length, chunk.total);
      // Chunks without an event count too: in the 149/150 ms case the second event reports 30
      // bytes, not 20.
      sum += chunk.length;
      if (chunk.event) {
        ++expected;
        // Stops the test here if the event is missing, because `back()` needs a non-empty list.
        ASSERT_EQ(events.events().size(), expected) << c.name;
        auto [name, payload] = events.events().back();
        EXPECT_EQ(name, "update-download-progress");
        nlohmann::ordered_json want = {{"model_id", "update"}, {"bytes_downloaded", sum},
                                       {"total_bytes", chunk.total ? nlohmann::ordered_json(*chunk.total) : nullptr},
                                       {"percent", nullptr}};
        // Compared as text, so the order of the keys counts as well as their values.
        EXPECT_EQ(payload, want.dump()) << c.name;
      }
      EXPECT_EQ(events.events().size(), expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace bjw
