#pragma once
// The spdlog logger of one module (its name is the log target). A logger
// registered under that name beforehand (tests do so to capture lines) is
// used as it is; otherwise one is made with the default logger's sinks.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace bjw {

inline std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto made = std::make_shared<spdlog::logger>(name, spdlog::default_logger()->sinks().begin(),
                                               spdlog::default_logger()->sinks().end());
  made->set_level(spdlog::default_logger()->level());
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {  // registered meanwhile by another thread
    if (auto existing = spdlog::get(name)) return existing;
  }
  return made;
}

}  // namespace bjw
