#pragma once
// A TCP relay on 127.0.0.1 in front of a real server that cuts its first
// connection once `cut_after` bytes of the server's went through: a
// connection dropped in the middle of an answer (TLS runs end to end, the
// relay sees only bytes). Later connections are relayed whole. Connections
// are served one after another in a thread that ends with the object.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace bjw::test {

class CuttingProxy {
 public:
  CuttingProxy(std::uint16_t target_port, std::size_t cut_after) : target_(target_port), cut_after_(cut_after) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingProxy() {
    if (wake_[1] >= 0) [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::uint16_t port() const { return port_; }  // 0 when the relay could not start
  int connections() const { return connections_; }
  bool cut() const { return cut_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }
  // Waits for `fd` or the wake pipe; false once woken.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void serve() {
    while (wait_readable(listen_fd_)) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in addr = loopback(target_);
      if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        relay(client, server, ++connections_ == 1 ? cut_after_ : SIZE_MAX);
      ::close(client);
      if (server >= 0) ::close(server);
    }
  }
  // Until either side closes, the relay is woken, or `limit` bytes of the
  // server's went through.
  void relay(int client, int server, std::size_t limit) {
    std::size_t from_server = 0;
    char buf[16384];
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::size_t want = sizeof buf;
        if (i == 1) want = std::min(want, limit - from_server);
        const ssize_t n = ::read(fds[i].fd, buf, want);
        if (n <= 0) return;
        if (::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        if (i == 1 && (from_server += static_cast<std::size_t>(n)) >= limit) {
          cut_ = true;
          return;
        }
      }
    }
  }

  std::uint16_t target_;
  std::size_t cut_after_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

}  // namespace bjw::test
