#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "platform/https_get.h"
#include "platform/outside_http.h"

namespace bjw::platform {
namespace {

struct Transfer {
  const HttpsLimits* limits;
  const StopToken* stop;
  const BodySink* sink;
  CURL* easy;
  std::uint64_t received = 0;
  bool over_cap = false;
  bool sink_stopped = false;
  std::optional<std::uint64_t> total;
  bool total_read = false;
  bool bad_status = false;
  long status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (!t->total_read) {
    t->total_read = true;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->limits->require_status_200 && t->status != 200) {
      t->bad_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t cl = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0) {
      t->total = static_cast<std::uint64_t>(cl);
    }
    if (t->total && *t->total > t->limits->max_bytes) {
      t->over_cap = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t->received += len;
  if (t->received > t->limits->max_bytes) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!(*t->sink)(std::string_view(data, len), t->total)) {
    t->sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

}  // namespace

Result<HttpsResponse> https_get(const std::string& url, const HttpsLimits& limits, const StopToken& stop,
                                const BodySink& sink) {
  if (!url.starts_with("https://")) return fail("Update-Server: nur HTTPS-Adressen sind erlaubt");
  CURL* e = new_outside_get(url, 5, stop);
  if (!e) return fail("Update-Server: Verbindung konnte nicht vorbereitet werden");
  Transfer t{&limits, &stop, &sink, e};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(e);
  HttpsResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.content_length = t.total;
  curl_easy_cleanup(e);
  if (rc == CURLE_OK && limits.require_status_200 && response.status != 200) {
    return fail("Update-Server antwortet mit Status " + std::to_string(response.status));
  }
  if (t.over_cap) return fail("Update-Server: Antwort ist zu groß");
  if (t.bad_status) return fail("Update-Server antwortet mit Status " + std::to_string(t.status));
  if (t.sink_stopped || rc == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested()) {
    return fail("Update-Server: Übertragung abgebrochen");
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("Update-Server: nur HTTPS-Adressen sind erlaubt");
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail("Update-Server: Zeitüberschreitung");
  if (rc != CURLE_OK) {
    return fail(std::string("Update-Server nicht erreichbar: ") + (error_text[0] ? error_text : curl_easy_strerror(rc)));
  }
  return response;
}

Result<HttpsBody> https_get_body(const std::string& url, const HttpsLimits& limits, const StopToken& stop) {
  HttpsBody out;
  auto r = https_get(url, limits, stop, [&](std::string_view chunk, std::optional<std::uint64_t>) {
    out.body.append(chunk);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  out.status = r->status;
  return out;
}

}  // namespace bjw::platform
