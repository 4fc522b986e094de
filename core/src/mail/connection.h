#pragma once
// Byte streams to a mail server: the TCP connect with its time-out and stop
// token, the stream interface that TLS, the IMAP reader and the POP3 lines work
// on, and a buffered reader over it. One stream serves one task at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/timeouts.h"
#include "records/error.h"

namespace bjw {

// The connection settings of one account's server, borrowed for one operation.
// `host` is used unchanged for the TCP connect and as the TLS server name.
struct MailServerConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

using MailClock = std::chrono::steady_clock;  // not `Clock`: that name is the runtime's clock interface
using Deadline = MailClock::time_point;

inline Deadline deadline_in(std::chrono::milliseconds timeout) { return MailClock::now() + timeout; }

// The shared cause of a wait that an outside stop ended.
inline constexpr std::string_view kStoppedText = "Vorgang abgebrochen";

// A failed transport step. `detail` is the cause text (the system's or the TLS
// layer's description, or one of ours); a time-out carries none.
struct IoError {
  enum class Kind { timeout, stopped, closed, failed, too_long };
  Kind kind = Kind::failed;
  std::string detail;
};
template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError::Kind kind, std::string detail = {}) {
  return std::unexpected(IoError{kind, std::move(detail)});
}

// The error of a failed stage: a time-out gives `timeout` alone, anything
// else `failed` with the cause.
Error stage_error(const IoError& error, Error timeout, Error failed);

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads between 1 and buf.size() bytes; 0 means the peer closed the stream.
  virtual IoResult<std::size_t> read_some(std::span<char> buf, Deadline deadline) = 0;
  // Writes every byte or fails.
  virtual IoResult<void> write_all(std::string_view bytes, Deadline deadline) = 0;
};

// A stream that replays fixed bytes and keeps what is written to it: recorded
// server sessions for the parsers' tests and fuzz targets. Reads hand out at
// most `chunk` bytes at a time, so parsers see answers split anywhere.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string input, std::size_t chunk = 4096);
  IoResult<std::size_t> read_some(std::span<char> buf, Deadline deadline) override;
  IoResult<void> write_all(std::string_view bytes, Deadline deadline) override;
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::string written_;
};

// An 8192-byte read buffer in front of a stream (borrowed; it must outlive the
// reader). Writes go straight to the stream.
class BufferedReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  explicit BufferedReader(ByteStream& stream);

  // Appends the bytes up to and including the next line feed to `out`. The end
  // of the stream before any byte is `closed`; after some bytes those bytes are
  // the line. More than `max_bytes` without a line feed fails with `too_long`.
  IoResult<void> read_line(std::string& out, std::size_t max_bytes, Deadline deadline);
  // Appends up to `n` bytes (at least one) to `out`; `closed` at the end of the stream.
  IoResult<std::size_t> read_up_to(std::string& out, std::size_t n, Deadline deadline);
  ByteStream& stream() { return stream_; }

 private:
  IoResult<void> fill(Deadline deadline);
  ByteStream& stream_;
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A connected TCP socket in non-blocking mode. Every wait ends at its deadline
// or when the stop token given at connect is triggered. Move-only; the
// destructor closes the socket.
class TcpStream final : public ByteStream {
 public:
  // Resolves `host` (in a helper thread, so the deadline also bounds the look-up)
  // and tries each address in turn until one connects. Failure details: the
  // system's description, "could not resolve to any address" for a name
  // without addresses, kStoppedText on stop.
  static IoResult<TcpStream> connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                     std::stop_token stop);
  TcpStream(TcpStream&&) noexcept;
  TcpStream& operator=(TcpStream&&) noexcept;
  ~TcpStream() override;

  IoResult<std::size_t> read_some(std::span<char> buf, Deadline deadline) override;
  IoResult<void> write_all(std::string_view bytes, Deadline deadline) override;
  // Waits until the socket is ready for `events` (poll flags).
  IoResult<void> wait(short events, Deadline deadline);
  int fd() const;

 private:
  struct State;
  explicit TcpStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The TCP stage of both protocols, with its texts: "Zeitueberschreitung beim
// Verbinden zu {host}:{port} (VPN/Netzwerk pruefen)" after `limits.tcp_connect`,
// else "Verbindung zu {host}:{port} fehlgeschlagen" with the cause.
Result<TcpStream> connect_tcp(const MailServerConfig& config, const MailLimits& limits, std::stop_token stop);

// The error of a failed TCP connect: "Verbindung zu {host}:{port} fehlgeschlagen"
// with the cause.
Error context_tcp_connect(const MailServerConfig& config, std::string_view cause);

// Decimal digits (at least one, any number of leading zeros) whose value fits
// 32 bits; none for anything else.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// Whether a text holds CR, LF or NUL, which no command argument may carry.
bool has_line_break_or_nul(std::string_view text);

// Server text fit for an error message: valid UTF-8, control characters as
// spaces, at most 300 bytes, and every non-empty secret replaced by "***".
std::string server_text(std::string_view text, std::span<const std::string> secrets = {});

}  // namespace bjw
