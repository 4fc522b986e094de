#pragma once
// The progress streams of a model pull and a back-end install: server-sent
// events read as they arrive, each progress event sent as a record over a
// bounded channel to a receiving task.
//
//   auto [tx, rx] = make_progress_channel(kProgressChannelCapacity);
//   Task forward = Task::spawn("forward", [rx](const StopToken&) mutable {
//     while (auto p = rx.receive()) emit(*p);  // ends when the sender is dropped
//   });
//   auto pulled = pull_lemonade_model(client, "Qwen3-4B-GGUF", std::move(tx), stop);
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llm/server/lemonade_client.h"
#include "records/error.h"
#include "runtime/channel.h"
#include "runtime/stop.h"
#include "llm/engine/utf8_stream.h"

namespace bjw {

struct LemonadeProgress {
  std::optional<std::uint64_t> total_bytes;  // the whole download's size when the server gives one above 0
  double percent = 0;                        // 0..100
  bool operator==(const LemonadeProgress&) const = default;
};

// The room the download and back-end commands give their channels.
inline constexpr std::size_t kProgressChannelCapacity = 16;

// The bounded channel of progress records (runtime/channel.h).
using ProgressChannel = BoundedChannel<LemonadeProgress>;
using ProgressSender = ChannelSender<LemonadeProgress>;
using ProgressReceiver = ChannelReceiver<LemonadeProgress>;

inline std::pair<ProgressSender, ProgressReceiver> make_progress_channel(std::size_t capacity) {
  return make_channel<LemonadeProgress>(capacity);
}

// One event block: its name ("message" when no "event:" line) and its data
// lines joined by a line feed (none without a "data:" line). One carriage
// return before each line feed is dropped.
struct SseEvent {
  std::string name = "message";
  std::optional<std::string> data;
  bool operator==(const SseEvent&) const = default;
};
SseEvent parse_sse_event(std::string_view block);

// The record of a "progress" or "complete" event's data (JSON; anything else
// reads as null): percent clamped to 0..100, total_download_size else
// bytes_total when a whole number above 0.
LemonadeProgress progress_from_event_data(const std::optional<std::string>& data);

inline constexpr std::size_t kSseBlockLimit = std::size_t{1} << 20;

// The stream's state between chunks: bytes decoded as UTF-8 across chunk
// borders, blocks split at "\n\n" and at "\r\n\r\n", an unfinished block
// capped at kSseBlockLimit bytes. Pure; one per stream.
class SseStreamReader {
 public:
  // The events completed by `bytes`, handed to `on_event` in order; it
  // returns false to stop. Fails with lemonade_stream_broken when an unfinished
  // block grows beyond the limit.
  template <class OnEvent>
  Result<bool> feed(std::string_view bytes, OnEvent&& on_event) {
    buffer_ += utf8_.push(bytes);
    while (true) {
      const auto cut = next_separator();
      if (!cut) break;
      const std::string block = buffer_.substr(0, cut->first);
      buffer_.erase(0, cut->first + cut->second);
      if (!on_event(parse_sse_event(block))) return false;
    }
    if (buffer_.size() > kSseBlockLimit) {
      return std::unexpected(Error(ErrorCode::lemonade_stream_broken).with_cause(Error(ErrorCode::stream_event_too_long)));
    }
    return true;
  }

 private:
  // Where the first block ends and the length of its separator.
  std::optional<std::pair<std::size_t, std::size_t>> next_separator() const;

  Utf8Stream utf8_;
  std::string buffer_;
};

// Reads a pull's or install's answer (already past lemonade_http_error): an
// answer that is no event stream (no Content-Type, one with a byte outside
// visible ASCII and tab, or without "event-stream") gives one record of 100 %
// and success unread; otherwise each "progress"/"complete" event is sent (the
// sender waits while the channel is full), "error" fails with its data, and
// the body's end is success. A broken body fails with lemonade_stream_broken and the
// cause.
Result<void> read_lemonade_progress_stream(LemonadeResponse& response, ProgressSender& progress,
                                           const StopToken& stop);

}  // namespace bjw
