#pragma once
// What every exchange with the local model server shares: the address rules
// (normalisation, the local-only rule), one request with its fixed time-out and
// bearer key, the response read as it arrives, and the error text of a failed
// status. Transfers run on libcurl with every proxy off and redirects not
// followed; the host that libcurl's own URL parser yields decides locality, and
// the request is sent from that same parsed URL, so no address can pass the
// check for one host and connect to another.
//
//   LemonadeClient client = lemonade_client_new("127.0.0.1:13305");
//   auto sent = lemonade_request(client, "POST", "load", 900s).json_body(body).send(stop);
//   if (!sent) return std::unexpected(sent.error());             // "Lemonade nicht erreichbar: ..."
//   if (auto ok = lemonade_http_error(*sent, ErrorCode::lemonade_load_failed); !ok) return std::unexpected(ok.error());
//
// Blocking: each call waits for the network on the calling thread and ends
// early when `stop` fires (the result is then an error; callers look at the
// stop). Every function is thread-safe; a response belongs to one thread.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/server/lemonade_api.h"
#include "records/error.h"
#include "runtime/stop.h"

namespace bjw {

// The normalised address and the key of "LEMONADE_API_KEY" (set, valid
// UTF-8, not empty; unchanged) read now. Never fails. libcurl handles belong
// to one transfer each, so the client holds no shared HTTP handle.
LemonadeClient lemonade_client_new(std::string_view address);

// Blanks trimmed, trailing "/" removed, one "/api/v1" and then one "/v1"
// removed, "http://" put in front unless the text begins with "http://" or
// "https://" (case-sensitive). Never fails.
std::string normalize_lemonade_base_url(std::string_view address);

// The host and port that libcurl connects to for `address` (normalised first);
// none when libcurl cannot parse it. The host is lower-cased ASCII and an
// IPv6 literal comes without its brackets.
struct LemonadeHostPort {
  std::string host;
  std::string port;  // the scheme's default when none is given
};
std::optional<LemonadeHostPort> lemonade_host_port(std::string_view address);

// Whether `host` (as lemonade_host_port gives it) is on this machine: an IPv4
// literal in 127.0.0.0/8, the literal ::1, or "localhost".
bool is_local_lemonade_host(std::string_view host);
// The local-only rule on the host that libcurl would connect to.
bool is_local_lemonade_url(std::string_view address);

// A response whose head has arrived; its body is read as it comes. Move-only;
// dropping it ends the transfer.
class LemonadeResponse {
 public:
  struct Transfer;
  explicit LemonadeResponse(std::unique_ptr<Transfer> transfer);
  LemonadeResponse(LemonadeResponse&&) noexcept;
  LemonadeResponse& operator=(LemonadeResponse&&) noexcept;
  ~LemonadeResponse();

  long status() const;
  // The raw value of the last Content-Type header, blanks at both ends cut; none without one.
  const std::optional<std::string>& content_type() const;
  // The next piece of the body as it arrived; none at its end. An error
  // carries the transfer's failure (connection lost, the time-out, the stop).
  Result<std::optional<std::string>> next_chunk();
  // The whole rest of the body; fails beyond `limit` bytes.
  Result<std::string> read_all(std::size_t limit = kBodyLimit);

  // The most any answer read whole may hold.
  static constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

 private:
  std::unique_ptr<Transfer> transfer_;
};

// One request, prepared: the client's base URL, "/api/v1/" and `path` (leading
// "/" removed; it may carry a query), the total time-out over connecting,
// sending and the whole body, and "Authorization: Bearer <key>" when the
// client has a key (never logged).
class LemonadeRequest {
 public:
  LemonadeRequest(const LemonadeClient& client, std::string method, std::string_view path,
                  std::chrono::milliseconds timeout);

  const std::string& url() const { return url_; }
  // A JSON body, sent with the content type application/json.
  LemonadeRequest& json_body(std::string body) &;
  LemonadeRequest&& json_body(std::string body) &&;

  // Sends the request and waits for the response's head. An address that is
  // not local is never sent and fails with lemonade_not_local, a transfer that gives no
  // answer with lemonade_unreachable and libcurl's description as cause.
  Result<LemonadeResponse> send(const StopToken& stop) const;

 private:
  std::string method_;
  std::string url_;
  std::optional<std::string> api_key_;
  std::optional<std::string> body_;
  std::chrono::milliseconds timeout_;
};

LemonadeRequest lemonade_request(const LemonadeClient& client, std::string method, std::string_view path,
                                 std::chrono::milliseconds timeout);

// Passes a 2xx response through; otherwise the error `context` with the cause
// "HTTP <code> <reason> <detail>", the detail read from the body (error.message,
// error, message when strings, else its first 300 characters).
Result<void> lemonade_http_error(LemonadeResponse& response, ErrorCode context);
// That cause of a failed status, from a body already read (for the tests and fuzzers).
std::string lemonade_http_error_text(long status, std::string_view body);

// The registered reason phrase of an HTTP status, "<unknown status code>" otherwise.
std::string_view http_reason_phrase(long status);

// The transport's description of a status from 400 to 599 (health, model
// list, system information give it as their failure or its cause).
Error lemonade_status_failure(long status);

}  // namespace bjw
