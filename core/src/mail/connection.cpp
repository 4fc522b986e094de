#include "mail/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task.h"
#include "text/unicode.h"

namespace bjw {

Error stage_error(const IoError& error, Error timeout, Error failed) {
  if (error.kind == IoError::Kind::timeout) return timeout;
  return failed.with_cause(error.detail);
}

MemoryStream::MemoryStream(std::string input, std::size_t chunk)
    : input_(std::move(input)), chunk_(std::max<std::size_t>(chunk, 1)) {}

IoResult<std::size_t> MemoryStream::read_some(std::span<char> buf, Deadline) {
  const std::size_t n = std::min({buf.size(), chunk_, input_.size() - pos_});
  std::memcpy(buf.data(), input_.data() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<void> MemoryStream::write_all(std::string_view bytes, Deadline) {
  written_.append(bytes);
  return {};
}

BufferedReader::BufferedReader(ByteStream& stream) : stream_(stream), buf_(new char[kBufferSize]) {}

IoResult<void> BufferedReader::fill(Deadline deadline) {
  begin_ = 0;
  auto n = stream_.read_some(std::span(buf_.get(), kBufferSize), deadline);
  if (!n) return std::unexpected(n.error());
  end_ = *n;
  if (end_ == 0) return io_fail(IoError::Kind::closed);
  return {};
}

IoResult<void> BufferedReader::read_line(std::string& out, std::size_t max_bytes, Deadline deadline) {
  std::size_t taken = 0;
  for (;;) {
    if (begin_ == end_) {
      if (auto filled = fill(deadline); !filled) {
        if (filled.error().kind == IoError::Kind::closed && taken > 0) return {};
        return filled;
      }
    }
    const char* start = buf_.get() + begin_;
    const std::size_t avail = end_ - begin_;
    const void* lf = std::memchr(start, '\n', avail);
    const std::size_t n = lf ? static_cast<const char*>(lf) - start + 1 : avail;
    if (taken + n > max_bytes) {
      return io_fail(IoError::Kind::too_long,
                     fmt::format("Antwortzeile des Servers ist laenger als {} Bytes", max_bytes));
    }
    out.append(start, n);
    taken += n;
    begin_ += n;
    if (lf) return {};
  }
}

IoResult<std::size_t> BufferedReader::read_up_to(std::string& out, std::size_t n, Deadline deadline) {
  if (n == 0) return 0;
  if (begin_ == end_) {
    if (auto filled = fill(deadline); !filled) return std::unexpected(filled.error());
  }
  const std::size_t take = std::min(n, end_ - begin_);
  out.append(buf_.get() + begin_, take);
  begin_ += take;
  return take;
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Milliseconds left until the deadline, rounded up, for poll().
int poll_timeout(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - MailClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Name look-up in a thread of its own: getaddrinfo has no time-out, and an
// abandoned look-up must not hold up the caller. The thread frees the result
// when nobody waits for it any more.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* result = nullptr;
};

using AddrList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

IoResult<AddrList> resolve(const std::string& host, std::uint16_t port, Deadline deadline,
                           std::stop_token stop) {
  auto lookup = std::make_shared<Lookup>();
  const bool started = run_detached([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    std::lock_guard lock(lookup->mutex);
    if (lookup->abandoned) {
      if (res) freeaddrinfo(res);
      return;
    }
    lookup->rc = rc;
    lookup->result = res;
    lookup->done = true;
    lookup->done_cv.notify_all();
  });
  if (!started) return io_fail(IoError::Kind::failed, "no thread for the name look-up");
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, stop, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    if (stop.stop_requested()) return io_fail(IoError::Kind::stopped, std::string(kStoppedText));
    return io_fail(IoError::Kind::timeout);
  }
  AddrList list(lookup->result, &freeaddrinfo);
  if (lookup->rc == EAI_NONAME || lookup->rc == EAI_NODATA || (lookup->rc == 0 && !list)) {
    return io_fail(IoError::Kind::failed, "could not resolve to any address");
  }
  if (lookup->rc != 0) return io_fail(IoError::Kind::failed, gai_strerror(lookup->rc));
  return list;
}

}  // namespace

struct TcpStream::State {
  int fd = -1;
  int wake_fd = -1;  // eventfd made readable by the stop token
  std::stop_token stop;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;

  ~State() {
    on_stop.reset();
    if (fd >= 0) ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

TcpStream::TcpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;
TcpStream::~TcpStream() = default;

int TcpStream::fd() const { return state_->fd; }

IoResult<void> TcpStream::wait(short events, Deadline deadline) {
  for (;;) {
    if (state_->stop.stop_requested()) return io_fail(IoError::Kind::stopped, std::string(kStoppedText));
    pollfd fds[2] = {{state_->fd, events, 0}, {state_->wake_fd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, poll_timeout(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return io_fail(IoError::Kind::failed, errno_text(errno));
    }
    if (fds[1].revents != 0) return io_fail(IoError::Kind::stopped, std::string(kStoppedText));
    if (fds[0].revents != 0) return {};
    if (MailClock::now() >= deadline) return io_fail(IoError::Kind::timeout);
  }
}

IoResult<std::size_t> TcpStream::read_some(std::span<char> buf, Deadline deadline) {
  for (;;) {
    const ssize_t n = ::recv(state_->fd, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return io_fail(IoError::Kind::failed, errno_text(errno));
    if (auto ready = wait(POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
}

IoResult<void> TcpStream::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(state_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return io_fail(IoError::Kind::failed, errno_text(errno));
    if (auto ready = wait(POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

IoResult<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                       std::stop_token stop) {
  // A NUL would cut the name short for the resolver and the certificate check.
  if (host.empty() || host.find('\0') != std::string::npos) {
    return io_fail(IoError::Kind::failed, "could not resolve to any address");
  }
  auto addrs = resolve(host, port, deadline, stop);
  if (!addrs) return std::unexpected(addrs.error());

  auto state = std::make_unique<State>();
  state->stop = stop;
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return io_fail(IoError::Kind::failed, errno_text(errno));
  const int wake_fd = state->wake_fd;
  state->on_stop.emplace(stop, std::function<void()>([wake_fd] {
                           const std::uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
                         }));
  TcpStream stream(std::move(state));

  IoError last{IoError::Kind::failed, "could not resolve to any address"};
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = {IoError::Kind::failed, errno_text(errno)};
      continue;
    }
    if (stream.state_->fd >= 0) ::close(stream.state_->fd);
    stream.state_->fd = fd;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return stream;
    if (errno != EINPROGRESS) {
      last = {IoError::Kind::failed, errno_text(errno)};
      continue;
    }
    if (auto ready = stream.wait(POLLOUT, deadline); !ready) {
      if (ready.error().kind != IoError::Kind::failed) return std::unexpected(ready.error());
      last = ready.error();
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return stream;
    last = {IoError::Kind::failed, errno_text(err)};
  }
  return std::unexpected(last);
}

Error context_tcp_connect(const MailServerConfig& config, std::string_view cause) {
  return Error(ErrorCode::connect_failed, {config.host, std::to_string(config.port)}).with_cause(cause);
}

Result<TcpStream> connect_tcp(const MailServerConfig& config, const MailLimits& limits, std::stop_token stop) {
  auto stream = TcpStream::connect(config.host, config.port, deadline_in(limits.tcp_connect), stop);
  if (stream) return std::move(*stream);
  if (stream.error().kind == IoError::Kind::timeout) {
    return fail(ErrorCode::connect_timeout, {config.host, std::to_string(config.port)});
  }
  return std::unexpected(context_tcp_connect(config, stream.error().detail));
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string server_text(std::string_view text, std::span<const std::string> secrets) {
  std::string scrubbed(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = scrubbed.find(secret); at != std::string::npos; at = scrubbed.find(secret, at + 3)) {
      scrubbed.replace(at, secret.size(), "***");
    }
  }
  if (scrubbed.size() > 300) scrubbed.resize(300);  // a character cut in two is mended below
  for (char& c : scrubbed) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return make_valid_utf8(scrubbed);
}

}  // namespace bjw
