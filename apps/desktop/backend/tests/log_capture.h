#pragma once
// Capture of one module's log lines in the back-end tests.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace bjw::test {

// Registers a logger of that name that records "level|text" lines; replaces
// any logger of the name for the life of this object.
class LogCapture {
 public:
  explicit LogCapture(const std::string& module) : name_(module) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    sink_->set_pattern("%l|%v");
    spdlog::drop(name_);
    auto logger = std::make_shared<spdlog::logger>(name_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { spdlog::drop(name_); }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

 private:
  std::string name_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace bjw::test
