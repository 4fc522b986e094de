#pragma once
// One HTTPS GET through libcurl, set up as every outside request
// (outside_get: https only, redirects too, at most 5; the system's proxy
// except for loopback; CA from the system store or SSL_CERT_FILE). Every wait
// ends on the stop token.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "records/error.h"
#include "runtime/stop.h"

namespace bjw::platform {

struct HttpsLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds total{30'000};  // zero: no total limit (downloads)
  std::uint64_t max_bytes = 1024 * 1024;
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` stops.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  bool require_status_200 = true;  // another status fails before any byte reaches the sink
};

// Body chunk, with the announced Content-Length (nullopt: none). Returning
// false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;

struct HttpsResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// Streams the body into `sink`. More than `max_bytes` (announced or received)
// fails.
Result<HttpsResponse> https_get(const std::string& url, const HttpsLimits& limits, const StopToken& stop,
                                const BodySink& sink);

// The whole body; status not looked at here.
struct HttpsBody {
  long status = 0;
  std::string body;
};
Result<HttpsBody> https_get_body(const std::string& url, const HttpsLimits& limits, const StopToken& stop);

}  // namespace bjw::platform
