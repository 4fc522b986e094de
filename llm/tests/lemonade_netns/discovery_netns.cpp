// Discovery on the fixed ports 13305 and 8000, the environment's candidate and
// the start of the installed server, inside a private network namespace
// (scripts/netns-peer) where nothing else holds those ports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>

#include "fake_lemonade_server.h"
#include "llm/server/lemonade_discovery.h"

namespace bjw {
namespace {

using test::FakeLemonadeServer;
using test::json;

class Netns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BJW_NETNS_PEER") == nullptr) GTEST_SKIP() << "runs only inside scripts/netns-peer";
    unsetenv("LEMONADE_PORT");
    unsetenv("LEMONADE_HOST");
    unsetenv("LEMONADE_API_KEY");
  }
  static FakeLemonadeServer::Script healthy() {
    return [](const test::LoggedRequest&) { return json(R"({"version":"1"})"); };
  }
  std::shared_ptr<LemonadeMemory> memory = std::make_shared<LemonadeMemory>();
  LemonadeDiscovery discovery() { return LemonadeDiscovery{.memory = memory}; }
};

TEST_F(Netns, DefaultPortsLastAddressAndConfiguredOne) {
  FakeLemonadeServer first(healthy(), 13305), second(healthy(), 8000), other(healthy(), 9000);
  ASSERT_TRUE(first.running() && second.running() && other.running());
  EXPECT_EQ(discover_lemonade(std::nullopt, {}, discovery())->base_url, "http://127.0.0.1:13305");
  EXPECT_EQ(memory->last_url(), "http://127.0.0.1:13305");
  memory->remember_url("http://127.0.0.1:8000");
  EXPECT_EQ(discover_lemonade(std::nullopt, {}, discovery())->base_url, "http://127.0.0.1:8000");
  const auto before = first.log().size();
  EXPECT_EQ(discover_lemonade(std::string("  http://127.0.0.1:9000/api/v1  "), {}, discovery())->base_url,
            "http://127.0.0.1:9000");
  EXPECT_EQ(first.log().size(), before);  // only the configured address was tried
  EXPECT_EQ(discover_lemonade(std::string("http://192.168.1.10:8000"), {}, discovery()), std::nullopt);
  EXPECT_EQ(ensure_lemonade_running(std::string("http://127.0.0.1:9"), {}, discovery()), std::nullopt);
}

TEST_F(Netns, EnvironmentCandidate) {
  FakeLemonadeServer server(healthy(), 9100);
  ASSERT_TRUE(server.running());
  // A fresh memory for each round, so no last working address takes part.
  const auto discover = [] {
    return discover_lemonade(std::nullopt, {}, LemonadeDiscovery{});
  };
  setenv("LEMONADE_PORT", "+9100", 1);
  EXPECT_EQ(discover()->base_url, "http://127.0.0.1:9100");
  setenv("LEMONADE_HOST", "box.example", 1);  // not local: dropped, so nothing answers
  EXPECT_EQ(discover(), std::nullopt);
  setenv("LEMONADE_HOST", "localhost", 1);
  EXPECT_EQ(discover()->base_url, "http://localhost:9100");
}

TEST_F(Netns, OpenPortGetsTheSecondHealthRequest) {
  std::atomic<int> asked{0};
  FakeLemonadeServer server([&](const test::LoggedRequest&) {
    return ++asked == 1 ? json("{}", 503) : json(R"({"version":"1"})");
  }, 13305);
  ASSERT_TRUE(server.running());
  EXPECT_EQ(discover_lemonade(std::nullopt, {}, discovery())->base_url, "http://127.0.0.1:13305");
  EXPECT_EQ(asked, 2);
}

TEST_F(Netns, StartOfTheInstalledServer) {
  char tmpl[] = "/tmp/bjw-netns-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const auto bin = dir / "lemonade_server" / "bin";
  std::filesystem::create_directories(bin);
  const auto marker = dir / "started";
  const auto exe = bin / kLemonadeServerExe;
  // Records its arguments and working folder, then ends: the test plays the server.
  // The record is renamed into place whole, so the marker shows only once it holds the line.
  std::ofstream(exe) << "#!/bin/sh\necho \"$* $(pwd)\" > '" << marker.string() << ".part' && mv '" << marker.string()
                     << ".part' '" << marker.string() << "'\n";
  chmod(exe.c_str(), 0755);

  auto ctx = discovery();
  ctx.exe_folders = {dir / "none", bin};
  ctx.start = start_detached;  // the program's start, which real() brings
  // The start shows as the marker; the look for it ends when the discovery gave up.
  std::atomic<bool> returned{false};
  auto came_up = std::async(std::launch::async, [&]() -> std::unique_ptr<FakeLemonadeServer> {
    while (!std::filesystem::exists(marker)) {
      if (returned) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::make_unique<FakeLemonadeServer>(healthy(), 13305);
  });
  auto client = ensure_lemonade_running(std::nullopt, {}, ctx);
  returned = true;
  auto server = came_up.get();
  ASSERT_TRUE(server) << "the discovery did not start " << exe << " (no " << marker << ")";
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, "http://127.0.0.1:13305");
  std::string line;
  std::getline(std::ifstream(marker), line);
  EXPECT_EQ(line, "--silent " + bin.string());
  // Within 45 s of that start, no second one.
  server.reset();
  std::filesystem::remove(marker);
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, {}, ctx), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

TEST_F(Netns, StartSpacingOnAFakeClock) {
  auto clock = std::make_shared<FakeClock>();
  const StopToken stop = StopToken::make(clock);
  int starts = 0;
  auto ctx = discovery();
  char tmpl[] = "/tmp/bjw-netns-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::ofstream(dir / kLemonadeServerExe) << "";
  ctx.exe_folders = {dir};
  ctx.start = [&](const ProcessCommand&) -> std::expected<void, ProcessFailure> {
    ++starts;
    return std::unexpected(ProcessFailure{ProcessError::start_failed, EACCES});
  };
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, stop, ctx), std::nullopt);
  EXPECT_EQ(starts, 1);
  clock->advance(std::chrono::seconds(30));
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, stop, ctx), std::nullopt);
  EXPECT_EQ(starts, 1);
  clock->advance(std::chrono::seconds(15));
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, stop, ctx), std::nullopt);
  EXPECT_EQ(starts, 2);
  // A default port held by a program that is no server: the attempt is
  // recorded, nothing is started.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8000);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  ctx.limits.first_health = std::chrono::milliseconds(200);
  ctx.limits.second_health = std::chrono::milliseconds(200);
  clock->advance(std::chrono::seconds(60));
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, stop, ctx), std::nullopt);
  EXPECT_EQ(starts, 2);
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(ensure_lemonade_running(std::nullopt, stop, ctx), std::nullopt);  // the attempt above counts
  close(holder);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bjw
