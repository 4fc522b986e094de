/*
 * Prepares an HTTP exchange with the model server, drives it on the calling thread and turns its
 * failures into Error values. A LemonadeRequest fixes URL, key and time-out; send() fills a
 * Transfer, runs it until the head is in and hands it to a LemonadeResponse, whose next_chunk()
 * goes on driving the same Transfer for the body. libcurl's callbacks write into that Transfer, so
 * it stays at one heap address from setup to cleanup. lemonade_http_error() belongs between send()
 * and the first read of the body, because on a failed status it reads the body itself.
 */
#include "llm/server/lemonade_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/program_env.h"
#include "text/unicode.h"

namespace bjw {
namespace {

// Must run before a UrlHandle or Transfer is constructed, since their member initialisers already
// call libcurl. call_once makes concurrent first callers wait until the initialisation is
// complete.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one libcurl URL object; a copy would free it twice. `url` is null when libcurl could not
// allocate it, so users test it before parsing.
struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    // The part is allocated by libcurl: copy it first, then give it back with curl_free, not free
    // or delete.
    std::string text(out);
    curl_free(out);
    return text;
  }
};

std::optional<LemonadeHostPort> host_port_of(const UrlHandle& parsed) {
  auto host = parsed.get(CURLUPART_HOST);
  auto port = parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return std::nullopt;
  std::string h = ascii_lower(*host);
  // "[::1]" becomes "::1", the form is_local_lemonade_host() compares with.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return LemonadeHostPort{std::move(h), std::move(*port)};
}

}  // namespace

std::string normalize_lemonade_base_url(std::string_view address) {
  std::string_view s = trim(address);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Tested before the shorter "/v1", which would otherwise match first and leave "/api" behind.
  if (s.size() >= 7 && s.ends_with("/api/v1")) s.remove_suffix(7);
  if (s.ends_with("/v1")) s.remove_suffix(3);
  if ((s.size() >= 7 && s.starts_with("http://")) || (s.size() >= 8 && s.starts_with("https://"))) {
    return std::string(s);
  }
  return "http://" + std::string(s);
}

std::optional<LemonadeHostPort> lemonade_host_port(std::string_view address) {
  init_curl_once();
  UrlHandle parsed;
  if (parsed.url == nullptr) return std::nullopt;
  const std::string url = normalize_lemonade_base_url(address);
  if (curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return host_port_of(parsed);
}

bool is_local_lemonade_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_local_lemonade_url(std::string_view address) {
  const auto parsed = lemonade_host_port(address);
  // An address that cannot be parsed counts as not local.
  return parsed && is_local_lemonade_host(parsed->host);
}

LemonadeClient lemonade_client_new(std::string_view address) {
  LemonadeClient client;
  client.base_url = normalize_lemonade_base_url(address);
  // When one of these tests fails, api_key stays unset and send() adds no Authorization header.
  if (auto key = program_variable("LEMONADE_API_KEY"); key && !key->empty() && is_valid_utf8(*key)) {
    client.api_key = std::move(*key);
  }
  return client;
}

// ---- one transfer ------------------------------------------------------------

struct LemonadeResponse::Transfer {
  UrlHandle parsed;  // the transfer's URL: libcurl reads it until the end
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body_sent;
  std::string pending;  // body bytes not yet handed out
  // Set by on_header() at the blank line that ends the final head; send() waits for it.
  bool head_done = false;
  // Once set, drive() returns at once, so `result` keeps the reason the transfer ended.
  bool done = false;
  CURLcode result = CURLE_OK;
  long status = 0;
  std::optional<std::string> content_type;
  // libcurl writes here through CURLOPT_ERRORBUFFER, so the buffer has to live as long as the easy
  // handle.
  char error_text[CURL_ERROR_SIZE] = {};
  StopToken stop;
  std::optional<std::stop_callback<std::function<void()>>> wake_on_stop;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The order matters. The stop callback uses `multi`, and resetting it first waits for a callback
  // running on another thread; the easy handle then leaves the multi handle before either is
  // cleaned up. The header list is freed last because the easy handle refers to it.
  ~Transfer() {
    wake_on_stop.reset();
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  // libcurl calls this once per header line, status line and closing blank line included. Header
  // names are compared without regard to case, as HTTP requires.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self.content_type.reset();  // a new (final or interim) response begins
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &code);
      // The blank line after an interim 1xx response ends nothing: status and head_done wait for
      // the final head.
      if (code >= 200) {
        self.status = code;
        self.head_done = true;
      }
    } else if (const auto colon = line.find(':');
               colon != std::string_view::npos && equals_ignore_ascii_case(line.substr(0, colon), "content-type")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                value.back() == '\t')) {
        value.remove_suffix(1);
      }
      self.content_type = std::string(value);
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  // Bodies are taken as they come; the transfer is driven only while nothing
  // waits to be taken, so a slow reader holds the server back and what waits
  // stays within what one drive step reads.
  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    static_cast<Transfer*>(self_ptr)->pending.append(data, size * count);
    return size * count;
  }

  // Prefers the detailed message in the buffer, which also holds the stop text set by drive(),
  // over the general text for the code.
  std::string failure_text() const {
    if (error_text[0] != '\0') return error_text;
    return curl_easy_strerror(result);
  }

  // Runs the transfer until `ready()` holds or it ends.
  template <class Ready>
  void drive(Ready ready) {
    // Both conditions are tested before the stop, so bytes already waiting are still handed out
    // after a stop; the next call that needs the network then fails.
    while (!ready() && !done) {
      if (stop.stop_requested()) {
        done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        std::snprintf(error_text, sizeof error_text, "abgebrochen");
        return;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Only one easy handle is attached, so a DONE message always concerns this transfer.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Tested again before polling, otherwise data that has just arrived could wait up to a
      // second for nothing.
      if (ready() || done) return;
      // Sleeps until there is socket activity, a libcurl timer is due, curl_multi_wakeup() is
      // called or 1000 ms have passed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  void take_pending(std::string& out) {
    out = std::move(pending);
    // A moved-from string has an unspecified value, and leftovers would be handed out again as
    // body bytes.
    pending.clear();
  }
};

LemonadeResponse::LemonadeResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// These members are defaulted here because unique_ptr needs the complete Transfer to destroy it. A
// moved-from response holds no Transfer, so its other methods must not be called.
LemonadeResponse::LemonadeResponse(LemonadeResponse&&) noexcept = default;
LemonadeResponse& LemonadeResponse::operator=(LemonadeResponse&&) noexcept = default;
LemonadeResponse::~LemonadeResponse() = default;

long LemonadeResponse::status() const { return transfer_->status; }
const std::optional<std::string>& LemonadeResponse::content_type() const { return transfer_->content_type; }

Result<std::optional<std::string>> LemonadeResponse::next_chunk() {
  Transfer& t = *transfer_;
  t.drive([&] { return !t.pending.empty(); });
  // Bytes come before the outcome: what arrived before a broken connection is delivered first, and
  // the error follows on the next call. After the end, further calls give the same end or error.
  if (!t.pending.empty()) {
    std::string piece;
    t.take_pending(piece);
    return piece;
  }
  if (t.result != CURLE_OK) return fail(t.failure_text());
  return std::nullopt;
}

Result<std::string> LemonadeResponse::read_all(std::size_t limit) {
  std::string body;
  while (true) {
    auto piece = next_chunk();
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return body;
    // body.size() never exceeds `limit`, because a piece is added only if it fits, so the
    // subtraction cannot wrap around.
    if ((*piece)->size() > limit - body.size()) {
      // The shift turns bytes into MiB: the default limit of 64 << 20 is reported as "64".
      return fail(ErrorCode::reply_too_large, {std::to_string(limit >> 20)});
    }
    body += **piece;
  }
}

LemonadeRequest::LemonadeRequest(const LemonadeClient& client, std::string method, std::string_view path,
                                 std::chrono::milliseconds timeout)
    : method_(std::move(method)), api_key_(client.api_key), timeout_(timeout) {
  while (path.starts_with('/')) path.remove_prefix(1);
  url_ = client.base_url + "/api/v1/" + std::string(path);
}

LemonadeRequest& LemonadeRequest::json_body(std::string body) & {
  body_ = std::move(body);
  return *this;
}
// Lets a call chained on a temporary request go straight on to send().
LemonadeRequest&& LemonadeRequest::json_body(std::string body) && {
  body_ = std::move(body);
  return std::move(*this);
}

// Changes nothing in the request; each call builds its own Transfer. Every early return destroys
// the Transfer, which releases whatever had been set up by then.
Result<LemonadeResponse> LemonadeRequest::send(const StopToken& stop) const {
  init_curl_once();
  const auto unreachable = [](std::string_view cause) {
    return std::unexpected(Error(ErrorCode::lemonade_unreachable).with_cause(cause));
  };
  auto t = std::make_unique<LemonadeResponse::Transfer>();
  const UrlHandle& parsed = t->parsed;
  if (parsed.url == nullptr || curl_url_set(parsed.url, CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK) {
    return unreachable("ungültige Adresse");
  }
  const auto target = host_port_of(parsed);
  // Decided before an easy handle exists, so neither the key nor the body can leave for another
  // host.
  if (!target || !is_local_lemonade_host(target->host)) return fail(ErrorCode::lemonade_not_local);

  t->stop = stop;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) return unreachable("libcurl nicht verfügbar");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_CURLU, parsed.url);  // the very URL whose host was checked
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string also overrides the proxy environment variables, which libcurl would
  // otherwise follow.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // A redirect could name a host that was never checked. A 3xx therefore arrives as an ordinary
  // status, and lemonade_http_error() treats it as a failure.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, which affect the whole process and do not suit calls from
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The clock runs on after send() returns, so a slow reader of the body can run into it too.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &LemonadeResponse::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &LemonadeResponse::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // Replaces only the method word; whether a body is sent is decided by POSTFIELDS or HTTPGET
  // below.
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
  // A header with nothing after the colon removes libcurl's own: no "Expect: 100-continue", and so
  // no wait for an interim reply before a large body.
  t->headers = curl_slist_append(t->headers, "Expect:");
  if (api_key_) t->headers = curl_slist_append(t->headers, ("Authorization: Bearer " + *api_key_).c_str());
  if (body_) {
    // POSTFIELDS keeps only the pointer, and the request may be gone while the response is still
    // being read, so the Transfer holds its own copy.
    t->body_sent = *body_;
    t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body_sent.c_str());
    // The explicit size keeps libcurl from measuring the body with strlen, which would end at a
    // NUL byte.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_sent.size()));
  } else if (method_ == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return unreachable("libcurl nicht verfügbar");
  CURLM* multi = t->multi;
  // Another thread's stop ends a running poll at once instead of after up to a second. If the stop
  // has already fired, the callback runs right here, and drive() returns before anything is sent.
  t->wake_on_stop.emplace(stop.std_token(), std::function<void()>([multi] { curl_multi_wakeup(multi); }));

  // Body bytes that arrive together with the head stay in `pending` for the first next_chunk().
  t->drive([&] { return t->head_done; });
  // Only a missing head is a failure here. A transfer that breaks after its head still gives a
  // response, and next_chunk() reports the error.
  if (!t->head_done) {
    if (t->result == CURLE_OK) return unreachable("Verbindung ohne Antwort geschlossen");
    return unreachable(t->failure_text());
  }
  return LemonadeResponse(std::move(t));
}

LemonadeRequest lemonade_request(const LemonadeClient& client, std::string method, std::string_view path,
                                 std::chrono::milliseconds timeout) {
  return LemonadeRequest(client, std::move(method), path, timeout);
}

// ---- failed status -----------------------------------------------------------

std::string_view http_reason_phrase(long status) {
  // The IANA registry's phrases; libcurl has no table of its own.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Also reached by gaps within the ranges, such as 306, and by the 0 that `status` holds before
    // a head.
    default: return "<unknown status code>";
  }
}

// 503 gives the arguments "503" and "Service Unavailable".
Error lemonade_status_failure(long status) {
  return Error(ErrorCode::lemonade_http_status, {std::to_string(status), std::string(http_reason_phrase(status))});
}

std::string lemonade_http_error_text(long status, std::string_view body_bytes) {
  // Repaired before parsing and cutting, so the character count below can rely on well-formed
  // sequences.
  const std::string body = make_valid_utf8(body_bytes);
  std::optional<std::string> detail;
  // With exceptions off, a body that is not JSON yields a discarded value and falls through to the
  // plain-text excerpt.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    const auto string_at = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
      if (!obj.is_object()) return std::nullopt;
      const auto it = obj.find(key);
      if (it == obj.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // The first string found wins, even an empty one. With status 500, {"error":{"message":"no
    // model"}} gives "HTTP 500 Internal Server Error no model"; for {"error":"busy"} this lookup
    // finds no object, and the next line takes "busy".
    if (const auto it = parsed.find("error"); it != parsed.end()) detail = string_at(*it, "message");
    if (!detail) detail = string_at(parsed, "error");
    if (!detail) detail = string_at(parsed, "message");
  }
  if (!detail) {
    // The first 300 characters (code points) of the body.
    std::size_t end = 0;
    // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so 300 three-byte
    // characters make 900 bytes and none is split.
    for (int n = 0; n < 300 && end < body.size(); ++n) {
      ++end;
      while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) ++end;
    }
    detail = body.substr(0, end);
  }
  return "HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status)) + " " + *detail;
}

Result<void> lemonade_http_error(LemonadeResponse& response, ErrorCode context) {
  const long status = response.status();
  // The body of a success is left unread, so the caller can still stream it or read it whole.
  if (status >= 200 && status <= 299) return {};
  // An unreadable body counts as empty; an error body beyond 1 MiB is not read.
  auto body = response.read_all(std::size_t{1} << 20);
  return std::unexpected(Error(context).with_cause(lemonade_http_error_text(status, body ? *body : std::string())));
}

}  // namespace bjw
