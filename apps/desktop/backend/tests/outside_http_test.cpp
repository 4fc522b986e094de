// The outside GET's proxy exceptions: loopback joins the user's no_proxy
// list, seen in the list it computes and at a logging CONNECT proxy on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/outside_http.h"

namespace bjw::platform {
namespace {

// Sets or unsets environment variables for its life, then puts back what was there.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(OutsideHttp, LoopbackIsAddedToTheUsersNoProxyList) {
  struct Row {
    const char* name;
    std::optional<std::string_view> user;
    std::string want;
  };
  const Row rows[] = {
      {"none set", std::nullopt, "localhost,127.0.0.1,::1"},
      {"blank", " \t", "localhost,127.0.0.1,::1"},
      {"the user's hosts stay first", "intranet.example,.corp.example",
       "intranet.example,.corp.example,localhost,127.0.0.1,::1"},
      {"trimmed", "  intranet.example ", "intranet.example,localhost,127.0.0.1,::1"},
      {"every host", "*", "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outside_no_proxy(row.user), row.want);
  }
}

// The environment as libcurl reads it: the lower-case name before the upper-case one.
TEST(OutsideHttp, NoProxyComesFromTheEnvironment) {
  struct Row {
    const char* name;
    const char* lower;
    const char* upper;
    std::string want;
  };
  const Row rows[] = {
      {"neither", nullptr, nullptr, "localhost,127.0.0.1,::1"},
      {"lower case", "a.example", nullptr, "a.example,localhost,127.0.0.1,::1"},
      {"upper case", nullptr, "b.example", "b.example,localhost,127.0.0.1,::1"},
      {"both: lower case wins", "a.example", "b.example", "a.example,localhost,127.0.0.1,::1"},
      {"blank lower case: upper case", " ", "b.example", "b.example,localhost,127.0.0.1,::1"},
  };
  ScopedEnv env;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env.set("no_proxy", row.lower);
    env.set("NO_PROXY", row.upper);
    EXPECT_EQ(outside_no_proxy(), row.want);
  }
}

// An HTTP proxy on 127.0.0.1 that notes the request line of each connection
// and refuses it, until it ends with the test.
class LoggingProxy {
 public:
  LoggingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoggingProxy() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  std::string lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void serve() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string got;
      char buf[1024];
      while (got.find("\r\n") == std::string::npos && got.size() < 4096) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        lines_ += got.substr(0, got.find("\r\n")) + "\n";
      }
      constexpr std::string_view refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(c, refusal.data(), refusal.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string lines_;  // guarded by mu_
};

// A port on 127.0.0.1 with nothing listening: a direct connection is refused at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class Discard final : public OutsideBody {
 public:
  bool begin(long, std::optional<std::uint64_t>) override { return true; }
  bool chunk(std::string_view) override { return true; }
};

// Which requests the user's proxy sees: a host on the user's no_proxy list and
// loopback go direct, any other host through the proxy.
TEST(OutsideHttp, TheUsersNoProxyHostsAndLoopbackBypassTheProxy) {
  LoggingProxy proxy;
  ASSERT_NE(proxy.port(), 0) << "the logging proxy could not listen on 127.0.0.1";
  const int port = closed_port();
  ASSERT_NE(port, 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Row {
    const char* name;
    const char* no_proxy;
    std::string host;
    bool through_proxy;
  };
  const Row rows[] = {
      {"another loopback address, no list", nullptr, "127.0.0.2", true},
      {"that address on the user's list", "127.0.0.2", "127.0.0.2", false},
      {"loopback beside the user's list", "intranet.example", "127.0.0.1", false},
  };
  ScopedEnv env;
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"}) env.set(name, nullptr);
  env.set("https_proxy", proxy_url.c_str());
  std::string seen_before;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env.set("no_proxy", row.no_proxy);
    Discard body;
    const std::string url = "https://" + row.host + ":" + std::to_string(port) + "/";
    const auto got = outside_get(url, {.connect = std::chrono::seconds(10), .total = std::chrono::seconds(20)}, {},
                                 body);
    EXPECT_FALSE(got);  // refused by the proxy or by the closed port
    const std::string seen = proxy.lines();
    const std::string added = seen.substr(seen_before.size());
    seen_before = seen;
    if (row.through_proxy)
      EXPECT_EQ(added, "CONNECT " + row.host + ":" + std::to_string(port) + " HTTP/1.1\n");
    else
      EXPECT_EQ(added, "");
  }
}

}  // namespace
}  // namespace bjw::platform
