#pragma once
// The one GET of every request to a service outside this machine (the update
// server, model downloads, the release listing), through libcurl: an HTTPS
// address, redirects followed only to HTTPS (at most `max_redirects`; an
// address or redirect of another scheme fails as HttpsOnly), no signals, and
// `stop` ending the transfer. The proxy rule, stated here once: the system's
// proxy settings (the environment's https_proxy, no_proxy ...) are used, and
// loopback addresses are always reached directly, added to the user's
// no_proxy list, never put in its place. A CA file named by SSL_CERT_FILE is
// trusted. The local model server is no outside service: its client keeps
// plain HTTP to 127.0.0.1 without any proxy.
//
//   struct Keep final : OutsideBody { ... };
//   Keep body;
//   auto got = outside_get(url, {.total = 30s, .max_bytes = 1 << 20}, stop, body);
//   if (!got) return std::unexpected(Error(ErrorCode::update_server_failed).with_cause(got.error().error()));
//
// Blocking, on the caller's thread; the body's calls come on that thread.
// The easy handle lives only inside the call and is freed on every path; an
// exception thrown by the body ends the transfer and leaves the call after
// the handle is freed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "runtime/stop.h"

namespace bjw::platform {

struct OutsideGetOptions {
  long max_redirects = 5;
  std::chrono::milliseconds connect{0};  // zero: libcurl's own limit
  std::chrono::milliseconds total{0};    // zero: no total limit (downloads)
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` stops (TimedOut).
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // More body than this, announced or received, fails as TooLarge.
  std::optional<std::uint64_t> max_bytes;
  std::string user_agent;               // empty: none
  bool fail_on_error_status = false;    // a final status of 400 or more fails as Transfer with libcurl's text
};

// Where the body of the final answer goes.
class OutsideBody {
 public:
  virtual ~OutsideBody() = default;
  // Once, before the first byte of the body: the answer's status and its
  // announced Content-Length. False refuses the answer (Refused).
  virtual bool begin(long status, std::optional<std::uint64_t> length) = 0;
  // Each chunk of the body; false ends the transfer (Refused).
  virtual bool chunk(std::string_view data) = 0;
};

// How a GET that came to an end went.
struct OutsideAnswer {
  long status = 0;                        // of the final answer; 0 without one
  std::optional<std::uint64_t> length;    // its announced Content-Length
  bool begun = false;                     // begin() was called (the body had a byte)
  std::uint64_t received = 0;             // body bytes handed to chunk()
};

struct OutsideFailure {
  enum class Kind {
    Setup,     // no handle could be made
    HttpsOnly, // the address or a redirect is not HTTPS
    TooLarge,  // past max_bytes
    Refused,   // the body's begin() or chunk() said no
    Stopped,   // `stop` ended the transfer
    TimedOut,  // the total limit or the low-speed rule
    Transfer,  // anything else: connection, TLS, redirects, an error status
  };
  Kind kind = Kind::Transfer;
  OutsideAnswer answer;  // as far as it came
  std::string detail;    // libcurl's own words on the failure (empty when there are none)

  // A neutral error that names no service, with its code (outside_…), for
  // the page to word: "nur HTTPS-Adressen sind erlaubt", "Antwort ist zu
  // groß", "Übertragung abgebrochen", "Zeitüberschreitung", "Verbindung
  // konnte nicht vorbereitet werden"; for Transfer libcurl's words (the
  // code's "Übertragung fehlgeschlagen" when there are none).
  Error error() const;
  // Its German text.
  OwnWords text() const;
};

std::expected<OutsideAnswer, OutsideFailure> outside_get(const std::string& url, const OutsideGetOptions& options,
                                                         const StopToken& stop, OutsideBody& body);

// The no-proxy list an outside request uses: the user's list (`user`: the
// environment's no_proxy, else NO_PROXY; none when unset or blank) with the
// loopback names added; "*" (no proxy for any host) stays as it is.
std::string outside_no_proxy(std::optional<std::string_view> user);
// The same for this process's environment.
std::string outside_no_proxy();

}  // namespace bjw::platform
