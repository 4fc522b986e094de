#pragma once
// A bounded channel between one sending and one receiving thread: the sender
// waits while it is full, a record sent after the receiver is gone is dropped,
// and the receiver sees the records in order and then the end once the sender
// is gone. Each end closes its side when dropped; both ends may be handed to
// other threads.
//
//   auto [tx, rx] = bjw::make_channel<Progress>(16);
//   Task forward = Task::spawn("forward", [rx = std::move(rx)](const StopToken&) mutable {
//     while (auto p = rx.receive()) emit(*p);  // ends when tx is dropped
//   });
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/stop.h"

namespace bjw {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // False when the receiver is gone (the record is dropped) or `stop` fired first.
  bool send(T record, const StopToken& stop) {
    std::unique_lock lock(mu_);
    if (!wait_for(changed_, lock, stop, [&] { return receiver_gone_ || queue_.size() < capacity_; })) return false;
    if (receiver_gone_) return false;
    queue_.push_back(std::move(record));
    changed_.notify_all();
    return true;
  }
  // The next record; none once the sender is gone and all were taken, or when `stop` fired.
  std::optional<T> receive(const StopToken& stop = {}) {
    std::unique_lock lock(mu_);
    if (!wait_for(changed_, lock, stop, [&] { return sender_gone_ || !queue_.empty(); })) return std::nullopt;
    if (queue_.empty()) return std::nullopt;
    T record = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return record;
  }
  void close_sender() {
    std::lock_guard lock(mu_);
    sender_gone_ = true;
    changed_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    queue_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<T> queue_;         // guarded by mu_
  bool sender_gone_ = false;    // guarded by mu_
  bool receiver_gone_ = false;  // guarded by mu_
  const std::size_t capacity_;
};

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<BoundedChannel<T>> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelSender() { close(); }
  bool send(T record, const StopToken& stop) { return channel_->send(std::move(record), stop); }
  // Ends the stream for the receiver now; later sends are not allowed.
  void close() {
    if (channel_) channel_->close_sender();
    channel_.reset();
  }

 private:
  std::shared_ptr<BoundedChannel<T>> channel_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<BoundedChannel<T>> channel) : channel_(std::move(channel)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close_receiver();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelReceiver() {
    if (channel_) channel_->close_receiver();
  }
  std::optional<T> receive(const StopToken& stop = {}) { return channel_->receive(stop); }

 private:
  std::shared_ptr<BoundedChannel<T>> channel_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto channel = std::make_shared<BoundedChannel<T>>(capacity);
  return {ChannelSender<T>(channel), ChannelReceiver<T>(channel)};
}

}  // namespace bjw
