#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "runtime/module_log.h"
#include "shell/shell_log.h"

namespace bjw {
namespace {

const std::string kInstanceLogTarget = shell_log_target("single_instance");
constexpr char kAck = 0x06;
constexpr int kReadTimeoutMs = 2000;

std::string os_error(int code) { return std::strerror(code); }

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Reads until the NUL, the limit, the end or 2 s of silence.
std::optional<std::string> read_message(int fd) {
  std::string data;
  char buffer[4096];
  while (data.size() <= kMaxInstanceMessage) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.back() == '\0' || std::memchr(buffer, '\0', static_cast<std::size_t>(n)) != nullptr) break;
  }
  return data;
}

void serve(int listener, std::function<void(InstanceMessage)> on_message) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      module_logger(kInstanceLogTarget)->warn("Instanz-Socket nimmt keine Verbindungen mehr an: {}", os_error(errno));
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      module_logger(kInstanceLogTarget)->warn("Nachricht eines fremden Benutzers an die laufende Instanz verworfen");
      ::close(fd);
      continue;
    }
    const std::optional<std::string> data = read_message(fd);
    std::optional<InstanceMessage> message = data ? decode_instance_message(*data) : std::nullopt;
    if (message) {
      (void)::send(fd, &kAck, 1, MSG_NOSIGNAL);
      on_message(std::move(*message));
    } else {
      module_logger(kInstanceLogTarget)->warn("Unlesbare Nachricht an die laufende Instanz verworfen");
    }
    ::close(fd);
  }
}

Result<void> listen_on(const std::filesystem::path& path, std::function<void(InstanceMessage)> on_message) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return fail(ErrorCode::instance_socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  // A socket file left by an instance that died: we hold the lock, so it is stale.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_error(error));
  }
  std::thread(serve, fd, std::move(on_message)).detach();
  return {};
}

// True once the first instance has acknowledged the message.
bool send_once(const std::filesystem::path& path, const std::string& message) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool acknowledged = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent == message.size()) {
      pollfd p{fd, POLLIN, 0};
      char ack = 0;
      acknowledged = ::poll(&p, 1, kReadTimeoutMs) > 0 && ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
    }
  }
  ::close(fd);
  return acknowledged;
}

}  // namespace

std::string encode_instance_message(std::string_view cwd, std::span<const std::string> args) {
  std::string out(cwd);
  for (const std::string& arg : args) {
    out += '|';
    out += arg;
  }
  out += '\0';
  if (out.size() > kMaxInstanceMessage || out.find('\0') != out.size() - 1) {
    out.assign(cwd);
    if (!args.empty()) out += "|" + args.front();
    out += '\0';
    if (out.size() > kMaxInstanceMessage || out.find('\0') != out.size() - 1) return std::string("\0", 1);
  }
  return out;
}

std::optional<InstanceMessage> decode_instance_message(std::string_view data) {
  if (data.empty() || data.size() > kMaxInstanceMessage || data.back() != '\0') return std::nullopt;
  data.remove_suffix(1);
  if (data.find('\0') != std::string_view::npos) return std::nullopt;
  InstanceMessage message;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t bar = data.find('|', start);
    const std::string_view part = data.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (first) {
      message.cwd = std::string(part);
      first = false;
    } else {
      message.args.emplace_back(part);
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return message;
}

Result<std::filesystem::path> instance_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base;
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    auto home = platform::home_dir_path();
    if (!home) return std::unexpected(home.error());
    base = *home / ".cache";
  }
  return base / platform::app_identifier;
}

Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir, const std::string& message,
                                           std::function<void(InstanceMessage)> on_message,
                                           const SecondStartLimits& limits) {
  if (auto made = platform::create_private_dirs(dir); !made) return std::unexpected(made.error());
  const std::filesystem::path lock_file = dir / platform::instance_lock_name;
  const std::filesystem::path socket_file = dir / kInstanceSocketName;
  const auto give_up_at = std::chrono::steady_clock::now() + limits.socket_retry;
  for (;;) {
    auto held = platform::hold_instance_lock(lock_file);
    if (held) {
      if (auto listening = listen_on(socket_file, on_message); !listening)
        module_logger(kInstanceLogTarget)->warn("Instanz-Socket konnte nicht geoeffnet werden: {}", listening.error().message);
      return InstanceRole::first;
    }
    if (held.error().code != ErrorCode::instance_locked) return std::unexpected(held.error());
    if (send_once(socket_file, message)) return InstanceRole::second;
    // The lock is held but nobody answers (starting up, or the socket was
    // removed): never run beside it, which would write the same files twice.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      module_logger(kInstanceLogTarget)->warn("Laufende Instanz antwortet nicht; dieser Start endet");
      return InstanceRole::second;
    }
    std::this_thread::sleep_for(limits.retry_step);
  }
}

}  // namespace bjw
