// The IMAP header pass of a first scan over 2,000 mails with attachments in
// a real Dovecot on 127.0.0.1 (scripts/dovecot-peer): the header fetch with
// BODYSTRUCTURE and the parts' own ".MIME" fields, straight and behind a
// relay that holds every chunk 25 ms each way (a 50 ms round trip). Wall
// time per pass, reading and parsing included.
//
//   build/bench/bench_imap_header_pass
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "storage/mail_account.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/imap_mailbox.h"

using namespace bjw;

namespace {

constexpr const char* kUser = "imap@example.org";
constexpr int kMails = 2000;

test::DovecotPeer& peer() {
  static test::DovecotPeer* started = [] {
    auto* p = new test::DovecotPeer;
    p->start();
    if (!p->skip_reason.empty()) {
      std::fprintf(stderr, "%s\n", p->skip_reason.c_str());
      std::exit(77);
    }
    for (int i = 1; i <= kMails; ++i) {
      auto [out, rc] = p->save(
          kUser, fmt::format("From: <rechnung{0}@shop.example>\r\nSubject: Rechnung {0}\r\n"
                             "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\nMessage-ID: <r{0}@shop.example>\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                             "Content-Type: text/plain\r\n\r\nIhre Rechnung {0} liegt bei.\r\n--b\r\n"
                             "Content-Type: application/pdf; name=\"rechnung-{0}.pdf\"\r\n"
                             "Content-Disposition: attachment; filename=\"rechnung-{0}.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n",
                             i));
      if (rc != 0) {
        std::fprintf(stderr, "%s\n", out.c_str());
        std::exit(1);
      }
    }
    std::atexit([] { peer().stop(); });
    return p;
  }();
  return *started;
}

// A TCP relay on 127.0.0.1 to `target` that passes each chunk on `delay`
// after it came, in both directions; one connection at a time.
class DelayRelay {
 public:
  DelayRelay(std::uint16_t target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      std::exit(1);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DelayRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  void serve() {
    while (!stop_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::thread up([&] { pump(client, server); });
        pump(server, client);
        up.join();
      }
      ::close(server);
      ::close(client);
    }
  }
  // Reads `from` and writes each chunk to `to` once its delay has passed.
  void pump(int from, int to) {
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool open = true;
    while (open || !queue.empty()) {
      int wait = -1;
      if (!queue.empty())
        wait = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().first - Clock::now()).count()));
      pollfd fd{from, POLLIN, 0};
      const int ready = open ? ::poll(&fd, 1, wait) : (std::this_thread::sleep_for(std::chrono::milliseconds(wait)), 0);
      if (ready > 0) {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) open = false;
        else queue.emplace_back(Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got)));
      }
      while (!queue.empty() && queue.front().first <= Clock::now()) {
        const std::string& chunk = queue.front().second;
        for (std::size_t sent = 0; sent < chunk.size();) {
          const ssize_t n = ::write(to, chunk.data() + sent, chunk.size() - sent);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
        queue.pop_front();
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

void header_pass(benchmark::State& bench, std::uint16_t port) {
  const MailServerConfig config =
      account_from_input(ProtocolDto::Imap, "localhost", port, kUser, peer().password).config;
  for (auto _ : bench) {
    auto listed = imap_fetch_new_headers(config, std::nullopt, kMails);
    if (!listed || listed->messages.size() != static_cast<std::size_t>(kMails) ||
        listed->messages.front().attachments.size() != 1) {
      bench.SkipWithError(listed ? "short listing" : listed.error().message.c_str());
      break;
    }
  }
}

void BM_HeaderPassLoopback(benchmark::State& bench) { header_pass(bench, peer().imaps); }
void BM_HeaderPassDelay50ms(benchmark::State& bench) {
  DelayRelay relay(peer().imaps, std::chrono::milliseconds(25));
  header_pass(bench, relay.port());
}

}  // namespace

BENCHMARK(BM_HeaderPassLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HeaderPassDelay50ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
