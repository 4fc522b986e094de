#pragma once
// Progress of a long operation (model download, server pull, back-end
// install) travels from the working thread to a forwarding task over a
// bounded channel of 16 records; the forwarder sends each record to the page
// as an event. The operation answers only after the forwarder has ended, so
// every progress event precedes the answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "handle/events.h"
#include "llm/server/lemonade_progress.h"
#include "records/ai_records.h"
#include "runtime/channel.h"
#include "runtime/task.h"

namespace bjw {

inline constexpr std::string_view kModelDownloadProgressEvent = "model-download-progress";
inline constexpr std::string_view kLemonadeInstallProgressEvent = "lemonade-install-progress";

// One record of a catalogue download.
struct FileProgress {
  std::optional<std::uint64_t> total_bytes;  // the answer's Content-Length when it has one
  std::uint64_t bytes_downloaded = 0;        // written so far
  bool operator==(const FileProgress&) const = default;
};
using FileProgressSender = ChannelSender<FileProgress>;
using FileProgressReceiver = ChannelReceiver<FileProgress>;

// The event payloads. A server record's bytes are total x percent / 100,
// saturated to 0..2^64-1, and 0 without a total.
DownloadProgressDto file_progress_dto(const std::string& model_id, const FileProgress& record);
DownloadProgressDto server_progress_dto(const std::string& id, const LemonadeProgress& record);

// The forwarders: each runs until the channel is closed and empty and emits
// one event per record (a failed emit is ignored).
void forward_model_download_progress(EventSink& events, const std::string& model_id, FileProgressReceiver progress);
void forward_model_download_progress(EventSink& events, const std::string& model_id, ProgressReceiver progress);
void forward_lemonade_install_progress(EventSink& events, const std::string& backend, ProgressReceiver progress);

// Runs `work(sender)` on this thread while a task runs `forward(receiver)`;
// closes the sender when `work` returns and waits for the forwarder to end
// before answering `work`'s result. When no task can be started the records
// are dropped and the work goes on.
template <class T, class Forward, class Work>
auto run_with_progress(Forward forward, Work work) {
  auto [sender, receiver] = make_channel<T>(kProgressChannelCapacity);
  Task forwarder = Task::spawn("progress", [forward = std::move(forward), receiver = std::move(receiver)](
                                               const StopToken&) mutable { forward(std::move(receiver)); });
  auto ended = forwarder.ended();
  auto result = work(sender);
  sender.close();
  if (ended.valid()) ended.wait();
  return result;
}

}  // namespace bjw
