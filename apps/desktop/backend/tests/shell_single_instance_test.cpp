// The instance message and the hand-over between two processes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/single_instance.h"
#include "test_support.h"

namespace bjw {
namespace {

using namespace std::string_literals;

// The wire form is the folder, then each argument behind a '|', closed by one NUL byte. Encoding
// and decoding are checked against each other first, then the decoder alone on hand-made input.
TEST(SingleInstance, MessageForms) {
  // The empty last argument shows up as a '|' directly before the NUL, so the round trip proves
  // that empty arguments are not lost.
  const std::vector<std::string> args = {"/usr/bin/bjw", "--x", ""};
  const std::string encoded = encode_instance_message("/home/u", args);
  // The s suffix keeps the closing NUL in the expected string; as a plain char pointer the literal
  // would end before it and the comparison would fail.
  EXPECT_EQ(encoded, "/home/u|/usr/bin/bjw|--x|\0"s);
  EXPECT_EQ(decode_instance_message(encoded), (InstanceMessage{"/home/u", args}));

  struct Row {
    std::string data;
    std::optional<InstanceMessage> expected;
  };
  // No separator means no arguments, while "/w||" means two empty ones. The limit counts the NUL:
  // kMaxInstanceMessage - 1 letters plus NUL just fit, one letter more is refused.
  const std::vector<Row> rows = {
      {"\0"s, InstanceMessage{"", {}}},
      {"/w\0"s, InstanceMessage{"/w", {}}},
      {"/w|a|b\0"s, InstanceMessage{"/w", {"a", "b"}}},
      {"/w||\0"s, InstanceMessage{"/w", {"", ""}}},
      {"", std::nullopt},
      {"/w|a", std::nullopt},            // no NUL
      {"/w\0|a\0"s, std::nullopt},       // NUL inside
      {std::string(kMaxInstanceMessage, 'a') + "\0"s, std::nullopt},  // one byte over
      {std::string(kMaxInstanceMessage - 1, 'a') + "\0"s, InstanceMessage{std::string(kMaxInstanceMessage - 1, 'a'), {}}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decode_instance_message(rows[i].data), rows[i].expected);
  }
  // Too long: only the folder and the program are sent.
  const std::vector<std::string> huge = {"/usr/bin/bjw", std::string(kMaxInstanceMessage, 'x')};
  EXPECT_EQ(encode_instance_message("/w", huge), "/w|/usr/bin/bjw\0"s);
}

// A first instance in a child process; it writes what it receives to `pipe_fd`.
pid_t start_first(const std::filesystem::path& dir, int pipe_fd, int ready_fd) {
  // Everything after the next line runs in the child only. It must leave through _exit, or it
  // would return into the test runner and run the remaining tests a second time.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The callback runs in the child's memory, so the parent can see a message only through the
  // pipe. Folder and arguments become one comma-joined line.
  auto role = claim_single_instance(dir, encode_instance_message("/", {}), [pipe_fd](InstanceMessage m) {
    std::string line = m.cwd;
    for (const auto& a : m.args) line += "," + a;
    line += "\n";
    (void)!::write(pipe_fd, line.data(), line.size());
  });
  // The byte is sent after the claim has returned, so reading it also tells the parent that the
  // claim is settled. A failed claim and a second role both give 'S'.
  const char state = role && *role == InstanceRole::first ? 'F' : 'S';
  (void)!::write(ready_fd, &state, 1);
  ::sleep(30);  // the parent ends it
  ::_exit(0);
}

// Reads single bytes so that nothing behind the newline is consumed and a later call finds the
// next message whole. It blocks until a newline, end of file or an error.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Each test gets a living first instance in a child process and plays the second one itself, using
// the same "run" folder.
class SingleInstancePair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(messages_), 0);
    ASSERT_EQ(::pipe(ready_), 0);
    first_ = start_first(dir_.path() / "run", messages_[1], ready_[1]);
    char state = 0;
    ASSERT_EQ(::read(ready_[0], &state, 1), 1);
    ASSERT_EQ(state, 'F');
  }
  void TearDown() override {
    // The check for a positive pid matters: kill with -1 would signal every process this user may
    // reach. Waiting afterwards reaps the child before the temporary folder is destroyed.
    if (first_ > 0) {
      ::kill(first_, SIGKILL);
      ::waitpid(first_, nullptr, 0);
    }
    for (int fd : {messages_[0], messages_[1], ready_[0], ready_[1]}) ::close(fd);
  }
  test::TempDir dir_{"bjw-instance"};
  int messages_[2]{-1, -1};
  int ready_[2]{-1, -1};
  pid_t first_ = -1;
};

TEST_F(SingleInstancePair, SecondStartHandsOverItsFolderAndArguments) {
  const std::vector<std::string> args = {"/usr/bin/bjw", "--hidden"};
  auto role = claim_single_instance(dir_.path() / "run", encode_instance_message("/home/u", args), [](InstanceMessage) {});
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, InstanceRole::second);
  EXPECT_EQ(read_line(messages_[0]), "/home/u,/usr/bin/bjw,--hidden");
  // Masking with perms::all leaves the nine access bits, which must be 0700: nobody but the owner
  // may enter the folder.
  EXPECT_EQ(std::filesystem::status(dir_.path() / "run").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(SingleInstancePair, SecondStartEndsAlsoWhenTheSocketIsGone) {
  // The first process keeps running but can no longer be reached, so the claim must report second
  // without having delivered its message.
  std::filesystem::remove(dir_.path() / "run" / kInstanceSocketName);
  const auto started = std::chrono::steady_clock::now();
  auto role = claim_single_instance(dir_.path() / "run", encode_instance_message("/", {}), [](InstanceMessage) {},
                                    SecondStartLimits{std::chrono::milliseconds{300}, std::chrono::milliseconds{20}});
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, InstanceRole::second);  // never runs beside the first
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{300});
}

TEST_F(SingleInstancePair, BadMessagesAreDroppedAndTheFirstGoesOn) {
  // Writes bytes straight to the socket, because encode_instance_message would not produce these
  // malformed messages.
  auto send_raw = [&](const std::string& data) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_.path() / "run" / kInstanceSocketName).string();
    // The extra byte copies the terminating NUL. The whole path must fit into sun_path, so the
    // temporary folder's name has to stay short.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    // A closed connection gives 0 and a reset gives -1; both count as no acknowledgement.
    EXPECT_NE(::recv(fd, &ack, 1, 0), 1);  // no acknowledgement
    ::close(fd);
  };
  send_raw("no nul at all");
  send_raw(std::string(kMaxInstanceMessage + 10, 'x'));
  send_raw("a\0b\0"s);
  // A process of another user is refused before anything is read.
  if (::getuid() == 0) {
    // Changing the user cannot be undone in this process, so a child does it. The group goes
    // first, since setgid would be denied once root is given up.
    const pid_t other = ::fork();
    if (other == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto role = claim_single_instance(dir_.path() / "run", encode_instance_message("/evil", {}), [](InstanceMessage) {},
                                        SecondStartLimits{std::chrono::milliseconds{200}, std::chrono::milliseconds{20}});
      ::_exit(role ? 0 : 3);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
  }
  auto role = claim_single_instance(dir_.path() / "run", encode_instance_message("/ok", {}), [](InstanceMessage) {});
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, InstanceRole::second);
  EXPECT_EQ(read_line(messages_[0]), "/ok");  // the first line it received: nothing of the bad ones
}

}  // namespace
}  // namespace bjw
