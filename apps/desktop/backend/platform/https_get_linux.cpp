#include "platform/https_get.h"
#include "platform/outside_http.h"

namespace bjw::platform {
namespace {

// The update server's body: a status other than 200 (when asked for) is
// refused before any byte reaches the sink.
class SinkBody final : public OutsideBody {
 public:
  SinkBody(const HttpsLimits& limits, const BodySink& sink) : limits_(limits), sink_(sink) {}
  bool begin(long status, std::optional<std::uint64_t> length) override {
    bad_status = limits_.require_status_200 && status != 200;
    length_ = length;
    return !bad_status;
  }
  bool chunk(std::string_view data) override { return sink_(data, length_); }
  bool bad_status = false;

 private:
  const HttpsLimits& limits_;
  const BodySink& sink_;
  std::optional<std::uint64_t> length_;
};

Error status_error(long status) { return Error(ErrorCode::update_server_status, {std::to_string(status)}); }

}  // namespace

Result<HttpsResponse> https_get(const std::string& url, const HttpsLimits& limits, const StopToken& stop,
                                const BodySink& sink) {
  SinkBody body(limits, sink);
  const auto got = outside_get(url,
                               {.max_redirects = 5,
                                .connect = limits.connect,
                                .total = limits.total,
                                .low_speed_bytes = limits.low_speed_bytes,
                                .low_speed_time = limits.low_speed_time,
                                .max_bytes = limits.max_bytes},
                               stop, body);
  if (!got) {
    using Kind = OutsideFailure::Kind;
    const OutsideFailure& failure = got.error();
    if (failure.kind == Kind::Refused && body.bad_status) return std::unexpected(status_error(failure.answer.status));
    if (failure.kind == Kind::Transfer)
      return std::unexpected(Error(ErrorCode::update_server_unreachable).with_cause(failure.error()));
    return std::unexpected(Error(ErrorCode::update_server_failed).with_cause(failure.error()));
  }
  if (limits.require_status_200 && got->status != 200) return std::unexpected(status_error(got->status));
  return HttpsResponse{.status = got->status, .content_length = got->length};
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
