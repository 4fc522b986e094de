// A child process saves the findings list in a loop and is killed with SIGKILL
// at random moments; after every kill the file must open and hold either the
// previous or the next list, never a broken or missing file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "storage/list_files.h"
#include "platform/credential_store_fake.h"
#include "storage/secure_store.h"
#include "test_support.h"

namespace bjw {
namespace {

std::vector<FindingRecord> list_of(std::size_t n) {
  std::vector<FindingRecord> list(n);
  for (std::size_t i = 0; i < n; ++i) {
    list[i].message_id = std::to_string(i);
    list[i].subject = std::string(200, 's');  // a few kilobytes per save
    list[i].risk_band = "Green";
  }
  return list;
}

TEST(Crash, KilledSavesLeaveOldOrNewList) {
  test::TempDir tmp;
  platform::FakeCredentialStore creds;
  StorageContext ctx{creds, [&] { return Result<std::filesystem::path>(tmp.path()); }};
  ASSERT_TRUE(write_findings_list(ctx, list_of(1)));  // the key is in the fake store from here on
  std::mt19937 rng(20261215);
  std::size_t size = 1;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Saves of growing lists: size+1, size+2, ... as fast as it can.
      for (std::size_t n = size + 1;; ++n) {
        if (!write_findings_list(ctx, list_of(n))) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own";
    auto loaded = load_encrypted_json<std::vector<FindingRecord>>(ctx.keys(), tmp.path() / "findings.dat", "findings");
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error().to_error().message);
    ASSERT_GE((*loaded)->size(), size);
    ASSERT_EQ(**loaded, list_of((*loaded)->size()));
    size = (*loaded)->size();
  }
  EXPECT_GT(size, 20u) << "the children hardly saved between the kills";
}

}  // namespace
}  // namespace bjw
