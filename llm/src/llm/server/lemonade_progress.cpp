/*
 * Turns the bytes of a pull's or install's answer into progress records. The read loop at the
 * bottom fetches chunks, the stream reader cuts them into blocks with `next_separator`, each block
 * becomes an event, and the data of a progress or complete event becomes a record for the channel.
 * Sending happens inside the read loop, so a full channel also holds back reading. The state
 * between chunks lives in a reader local to the call.
 */
#include "llm/server/lemonade_progress.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "text/unicode.h"

namespace bjw {

// A repeated "event:" line replaces the earlier name, while "data:" lines add up; other lines,
// such as "id:", are skipped.
SseEvent parse_sse_event(std::string_view block) {
  SseEvent event;
  std::string data;
  bool has_data = false;
  for (std::size_t pos = 0;;) {
    const auto end = block.find('\n', pos);
    std::string_view line = block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event:")) {
      event.name = std::string(trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      // `kept` only tells where the text starts inside `rest`: "data:  a " keeps "a " with its
      // trailing space. A blank line has no such start, so all of it is cut, yet it still counts
      // as data.
      const std::string_view kept = trim(rest);
      // Leading white space only: what trim cut at the front.
      rest.remove_prefix(kept.empty() ? rest.size() : static_cast<std::size_t>(kept.data() - rest.data()));
      if (has_data) data += '\n';
      data += rest;
      has_data = true;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (has_data) event.data = std::move(data);
  return event;
}

LemonadeProgress progress_from_event_data(const std::optional<std::string>& data) {
  // Exceptions are off here: broken JSON yields a discarded value, which fails the object test
  // below and gives the default record.
  const nlohmann::json value = data ? nlohmann::json::parse(*data, nullptr, false) : nlohmann::json();
  LemonadeProgress record;
  if (!value.is_object()) return record;
  if (const auto it = value.find("percent"); it != value.end() && it->is_number()) {
    const double p = it->get<double>();
    // NaN is caught first because clamp would return it unchanged.
    record.percent = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 100.0);
  }
  // Whole numbers above 0 only: a fraction, an exponent or a sign makes the
  // value count as absent (the tree keeps integers apart from floats).
  const auto whole = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    // Read as unsigned first so that sizes above the int64 maximum stay intact.
    if (it->is_number_unsigned()) {
      const auto n = it->get<std::uint64_t>();
      return n > 0 ? std::optional(n) : std::nullopt;
    }
    const auto n = it->get<std::int64_t>();
    return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  };
  record.total_bytes = whole("total_download_size");
  // 0 counts as absent: total_download_size 0 with bytes_total 500 gives 500.
  if (!record.total_bytes) record.total_bytes = whole("bytes_total");
  return record;
}

std::optional<std::pair<std::size_t, std::size_t>> SseStreamReader::next_separator() const {
  const auto lf = buffer_.find("\n\n");
  const auto crlf = buffer_.find("\r\n\r\n");
  if (lf == std::string::npos && crlf == std::string::npos) return std::nullopt;
  // npos is the largest value, so a missing separator loses this comparison. "a\r\n\r\nb\n\n" has
  // crlf 1 and lf 6, giving {1, 4}.
  if (crlf < lf) return std::pair{crlf, std::size_t{4}};
  return std::pair{lf, std::size_t{2}};
}

namespace {

// A Content-Type that marks an event stream: present, visible ASCII and tabs only.
bool is_event_stream(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  for (const unsigned char c : *content_type) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return content_type->find("event-stream") != std::string::npos;
}

}  // namespace

Result<void> read_lemonade_progress_stream(LemonadeResponse& response, ProgressSender& progress,
                                           const StopToken& stop) {
  if (!is_event_stream(response.content_type())) {
    progress.send(LemonadeProgress{std::nullopt, 100.0}, stop);
    return {};
  }
  SseStreamReader reader;
  std::optional<Error> reported;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) return std::unexpected(Error(ErrorCode::lemonade_stream_broken).with_cause(chunk.error().message));
    if (!*chunk) return {};
    auto fed = reader.feed(**chunk, [&](const SseEvent& event) {
      if (event.name == "progress" || event.name == "complete") {
        progress.send(progress_from_event_data(event.data), stop);  // dropped when nobody listens
        return true;
      }
      if (event.name == "error") {
        reported = Error(ErrorCode::lemonade_download_error, {std::string(trim(event.data.value_or("")))});
        return false;
      }
      return true;
    });
    // Only a failure of the reader ends here; the false returned for an "error" event is a value,
    // and `reported` carries that case.
    if (!fed) return std::unexpected(fed.error());
    if (reported) return std::unexpected(*reported);
    if (stop.stop_requested()) return std::unexpected(Error(ErrorCode::lemonade_stream_broken).with_cause(Error(ErrorCode::stream_cancelled)));
  }
}

}  // namespace bjw
