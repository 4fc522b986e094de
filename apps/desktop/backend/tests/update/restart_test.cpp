// The restart after an update, end to end: a program holding the
// single-instance lock installs a copy of itself from the fake update server
// and execs it; the new image gets the lock and inherits no descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "peer_process.h"
#include "platform/file_ops.h"
#include "update_test_support.h"

namespace bjw::places {
extern const char* const restart_probe;  // the stand-in program (bjw_places, backend/CMakeLists.txt)
}

namespace bjw {
namespace {

TEST(UpdateRestart, NewImageTakesTheLockWithOnlyStandardDescriptors) {
  test::TempDir dir;
  test::FakeUpdateServer server;
  test::TestSigner signer;
  const auto program = dir.path() / "bjw";
  std::filesystem::copy_file(bjw::places::restart_probe, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto run_dir = dir.path() / "run";
  const auto report = dir.path() / "report.txt";
  // Bytes after the ELF image change nothing when it runs, so the package is
  // the program itself with a mark at its end.
  const std::string package = platform::read_whole_file(program).value() + "\nneues Abbild\n";
  server.serve("/pkg", 200, package, "application/octet-stream");
  nlohmann::ordered_json manifest;
  manifest["version"] = "1.10.14";
  manifest["packages"]["linux-x86_64"] = {{"url", server.base_url() + "/pkg"},
                                          {"signature", signer.sign(package, "version:1.10.14 target:linux-x86_64")}};
  server.serve("/brenviajunkwarden/updates/latest.json", 200, manifest.dump());

  test::OwnedProcess process;
  ASSERT_TRUE(process.start({program.string(), run_dir.string(),
                             server.base_url() + "/brenviajunkwarden/updates/latest.json",
                             signer.public_key_setting(), report.string()},
                            ""));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (process.running() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(process.running()) << "the program did not end";
  EXPECT_EQ(process.end_text(), "exit code 0");
  EXPECT_EQ(platform::read_whole_file(report).value_or(""), "installed\nfds:0,1,2\nlock:first\n");
  EXPECT_EQ(platform::read_whole_file(program).value_or(""), package);
  struct stat st{};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace bjw
