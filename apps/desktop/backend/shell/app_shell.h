#pragma once
// What the commands need of the native shell (the "application handle"): the
// main window, the tray menu's texts, the log-in start entry, mail programs
// and starting other programs. The GTK shell implements it; tests use
// FakeAppShell. Every member is callable from any thread and never throws.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/command_results.h"
#include "records/error.h"
#include "text/texts.h"

namespace bjw {

class AppShell {
 public:
  virtual ~AppShell() = default;

  // Hides the window "main" as closing it does; no such window is no error.
  virtual Result<void> hide_main_window() = 0;

  // Ends the program as the tray's "quit" does (exit code 0), once the
  // calls already queued on the main loop have run; returns at once.
  virtual void quit() = 0;

  // Rewrites the tray menu's texts in `lang`, then its counts; returns once done.
  virtual void relabel_tray_menu(Lang lang) = 0;

  // The log-in start entry named `name`.
  virtual Result<void> enable_autostart(std::string_view name) = 0;
  virtual Result<void> disable_autostart(std::string_view name) = 0;
  // The entry's command text, or nothing; never fails.
  virtual std::optional<std::string> read_run_entry(std::string_view name) = 0;
  virtual AutostartState read_autostart_state(std::string_view name) = 0;

  // Starts `argv` (argv[0] a path or a name looked up in PATH) without a shell
  // and without waiting for it.
  virtual Result<void> start_process(const std::vector<std::string>& argv) = 0;
};

// Records every call; answers are set by the test. Thread-safe.
class FakeAppShell final : public AppShell {
 public:
  Result<void> hide_main_window() override {
    std::lock_guard lock(mu_);
    calls_.emplace_back("hide_main_window");
    return hide_answer_;
  }
  void quit() override {
    std::lock_guard lock(mu_);
    calls_.emplace_back("quit");
  }
  void relabel_tray_menu(Lang lang) override {
    std::lock_guard lock(mu_);
    calls_.push_back("relabel_tray_menu:" + std::to_string(lang));
  }
  Result<void> enable_autostart(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls_.push_back("enable_autostart:" + std::string(name));
    return enable_answer_;
  }
  Result<void> disable_autostart(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls_.push_back("disable_autostart:" + std::string(name));
    return disable_answer_;
  }
  std::optional<std::string> read_run_entry(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls_.push_back("read_run_entry:" + std::string(name));
    return run_entry_;
  }
  AutostartState read_autostart_state(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls_.push_back("read_autostart_state:" + std::string(name));
    return autostart_state_;
  }
  Result<void> start_process(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mu_);
    std::string call = "start_process";
    for (const auto& arg : argv) call += ":" + arg;
    calls_.push_back(std::move(call));
    return start_answer_;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Answers; set before the calls.
  Result<void> hide_answer_{};
  Result<void> enable_answer_{};
  Result<void> disable_answer_{};
  std::optional<std::string> run_entry_;
  AutostartState autostart_state_ = AutostartState::Missing;
  Result<void> start_answer_{};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace bjw
