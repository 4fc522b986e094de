#include "platform/outside_http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "text/unicode.h"

namespace bjw::platform {
namespace {

constexpr std::string_view kLoopbackNames = "localhost,127.0.0.1,::1";

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// What the transfer's callbacks share; libcurl calls them on the caller's thread.
struct Transfer {
  CURL* easy;
  const OutsideGetOptions& options;
  const StopToken& stop;
  OutsideBody& body;
  OutsideAnswer answer;
  bool too_large = false;
  bool refused = false;
  std::exception_ptr thrown;  // rethrown once the handle is freed
};

void read_status(Transfer& t) {
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.answer.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    t.answer.length = static_cast<std::uint64_t>(length);
}

// Returning anything but `n` ends the transfer with CURLE_WRITE_ERROR.
bool take_chunk(Transfer& t, std::string_view data) {
  if (!t.answer.begun) {
    t.answer.begun = true;
    read_status(t);
    if (t.options.max_bytes && t.answer.length && *t.answer.length > *t.options.max_bytes) {
      t.too_large = true;
      return false;
    }
    if (!t.body.begin(t.answer.status, t.answer.length)) {
      t.refused = true;
      return false;
    }
  }
  if (t.options.max_bytes && t.answer.received + data.size() > *t.options.max_bytes) {
    t.too_large = true;
    return false;
  }
  if (!t.body.chunk(data)) {
    t.refused = true;
    return false;
  }
  t.answer.received += data.size();
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    return take_chunk(t, std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
  } catch (...) {  // no exception may pass through libcurl's frames
    t.thrown = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

OutsideFailure::Kind failure_kind(const Transfer& t, CURLcode rc) {
  using Kind = OutsideFailure::Kind;
  if (t.too_large) return Kind::TooLarge;
  if (t.refused) return Kind::Refused;
  if (rc == CURLE_ABORTED_BY_CALLBACK || t.stop.stop_requested()) return Kind::Stopped;
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return Kind::HttpsOnly;
  if (rc == CURLE_OPERATION_TIMEDOUT) return Kind::TimedOut;
  return Kind::Transfer;
}

}  // namespace

Error OutsideFailure::error() const {
  switch (kind) {
    case Kind::Setup: return Error(ErrorCode::outside_setup_failed);
    case Kind::HttpsOnly: return Error(ErrorCode::outside_https_only);
    case Kind::TooLarge: return Error(ErrorCode::outside_too_large);
    case Kind::Refused:
    case Kind::Stopped: return Error(ErrorCode::outside_stopped);
    case Kind::TimedOut: return Error(ErrorCode::outside_timed_out);
    case Kind::Transfer: break;
  }
  return detail.empty() ? Error(ErrorCode::outside_transfer_failed) : Error(detail);
}

OwnWords OutsideFailure::text() const { return {error().message}; }

std::string outside_no_proxy(std::optional<std::string_view> user) {
  const std::string_view given = user ? trim(*user) : std::string_view{};
  if (given == "*") return "*";
  if (given.empty()) return std::string(kLoopbackNames);
  return std::string(given) + "," + std::string(kLoopbackNames);
}

std::string outside_no_proxy() {
  // libcurl's own order: the lower-case name first.
  for (const char* name : {"no_proxy", "NO_PROXY"})
    if (const char* value = std::getenv(name); value != nullptr && !trim(value).empty()) return outside_no_proxy(value);
  return outside_no_proxy(std::nullopt);
}

std::expected<OutsideAnswer, OutsideFailure> outside_get(const std::string& url, const OutsideGetOptions& options,
                                                         const StopToken& stop, OutsideBody& body) {
  using Kind = OutsideFailure::Kind;
  if (!url.starts_with("https://")) return std::unexpected(OutsideFailure{.kind = Kind::HttpsOnly});
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EasyHandle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(OutsideFailure{.kind = Kind::Setup});
  CURL* e = handle.get();
  Transfer t{.easy = e, .options = options, .stop = stop, .body = body};
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string no_proxy = outside_no_proxy();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  if (options.connect.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect.count()));
  if (options.total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total.count()));
  if (options.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  }
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.fail_on_error_status) curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);

  const CURLcode rc = curl_easy_perform(e);
  if (!t.answer.begun) read_status(t);
  handle.reset();
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (rc == CURLE_OK) return t.answer;
  return std::unexpected(OutsideFailure{.kind = failure_kind(t, rc),
                                        .answer = t.answer,
                                        .detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc)});
}

}  // namespace bjw::platform
