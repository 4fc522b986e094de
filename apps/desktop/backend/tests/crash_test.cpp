// A child process saves the findings list in a loop and is killed with SIGKILL
// at random moments; after every kill the file must open and hold either the
// previous or the next list, never a broken or missing file.
//
// The child reports the start and the end of each save over a pipe. The parent
// measures one save and kills at a random point within that length, so the
// kills fall inside saves on a fast machine as on a slow one (sanitizers);
// only rounds in which a save was in flight count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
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

constexpr char kBegin = 'b', kEnd = 'e';

// The next report of the child; 0 once it has ended.
char next_report(int fd) {
  char c = 0;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n == 0 || errno != EINTR) return 0;
  }
}

TEST(Crash, KilledSavesLeaveOldOrNewList) {
  using Clock = std::chrono::steady_clock;
  test::TempDir tmp;
  platform::FakeCredentialStore creds;
  StorageContext ctx{creds, [&] { return Result<std::filesystem::path>(tmp.path()); }, std::make_shared<FakeClock>()};
  ASSERT_TRUE(write_findings_list(ctx, list_of(1)));  // the key is in the fake store from here on
  std::mt19937 rng(20261215);
  std::size_t size = 1;  // the list the file holds
  constexpr int kRounds = 200;
  int in_flight = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Saves of growing lists: size+1, size+2, ... each framed by its reports.
      ::close(fds[0]);
      for (std::size_t n = size + 1;; ++n) {
        auto list = list_of(n);
        if (::write(fds[1], &kBegin, 1) != 1) ::_exit(4);
        if (!write_findings_list(ctx, list)) ::_exit(3);
        if (::write(fds[1], &kEnd, 1) != 1) ::_exit(4);
      }
    }
    ::close(fds[1]);
    // The first save of the round gives its length; the kill falls within
    // that length after the second one has begun.
    ASSERT_EQ(next_report(fds[0]), kBegin);
    const auto begun = Clock::now();
    ASSERT_EQ(next_report(fds[0]), kEnd) << "the first save of the round failed";
    const auto one_save = std::chrono::duration<double>(Clock::now() - begun);
    std::size_t finished = 1;
    std::this_thread::sleep_for(one_save * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // What the child reported up to its death: the saves it finished, and
    // whether the last one it began was still unfinished.
    char last = kEnd;
    for (char c; (c = next_report(fds[0])) != 0; last = c)
      if (c == kEnd) ++finished;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own, status " << status;
    if (last == kBegin) ++in_flight;

    auto loaded = load_encrypted_json<std::vector<FindingRecord>>(ctx.keys(), tmp.path() / "findings.dat", "findings");
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error().to_error().message);
    // The last finished list, or the next one when the kill came after its
    // rename but before its report.
    const std::size_t got = (*loaded)->size();
    ASSERT_TRUE(got == size + finished || got == size + finished + 1)
        << "holds " << got << ", finished " << size + finished;
    ASSERT_EQ(**loaded, list_of(got));
    size = got;
  }
  RecordProperty("kills_inside_a_save", in_flight);
  EXPECT_GE(in_flight, kRounds / 2) << "too few kills fell inside a save";
}

}  // namespace
}  // namespace bjw
