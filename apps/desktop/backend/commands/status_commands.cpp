#include "commands/status_commands.h"

#include <algorithm>
#include <chrono>

#include "heuristics/report_language.h"
#include "heuristics/report_texts.h"
#include "storage/field_limits.h"
#include "context/app_context.h"
#include "platform/desktop_settings.h"
#include "storage/settings_store.h"
#include "storage/startup.h"

namespace bjw {

bool is_open_finding(const FindingRecord& record) {
  if (record.result.findings.empty()) return false;
  if (record.user_override == false) return false;
  return record.user_override == true || !record.ai_correction;
}

std::uint64_t poll_interval_minutes(std::uint64_t poll_interval_secs) {
  return std::max<std::uint64_t>(poll_interval_secs, 60) / 60;
}

StatusDto get_status(AppHandle& app, AppShell& shell) {
  AppState& s = app.state;
  StatusDto dto;
  // One lock at a time, in this order.
  dto.accounts_configured = s.accounts.read([](const auto& list) { return list.size(); });
  dto.polling_active = s.polling_tasks.read([](const auto& tasks) { return !tasks.empty(); });
  dto.open_findings = s.findings.read([](const auto& list) {
    return static_cast<std::uint64_t>(std::count_if(list.begin(), list.end(), is_open_finding));
  });
  dto.poll_interval_minutes = poll_interval_minutes(s.poll_interval_secs.copy());
  dto.autostart_enabled = s.autostart.copy();
  dto.uptime_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s.started_at).count());
  // These five are read together and held across the look-up of the start entry.
  s.confirm_before_delete.read([&](bool confirm) {
    s.autopilot_enabled.read([&](bool autopilot) {
      s.update_check_interval.read([&](const auto& interval) {
        s.update_auto_install.read([&](bool auto_install) {
          s.preferred_mail_client.read([&](const auto& client) {
            dto.confirm_before_delete = confirm;
            dto.autopilot_enabled = autopilot;
            dto.update_check_interval = interval;
            dto.update_auto_install = auto_install;
            dto.preferred_mail_client = client;
            dto.autostart_state = shell.read_autostart_state(context::kProductName);
          });
        });
      });
    });
  });
  dto.cuda_build = false;
  return dto;
}

std::vector<FindingRecord> get_findings(const AppHandle& app, const std::optional<std::string>& lang) {
  std::vector<FindingRecord> list = app.state.findings.copy();
  if (!lang || !check_language_code(*lang)) return list;
  const Lang index = language_index_of(*lang);
  for (FindingRecord& record : list) {
    render_reports_in(record.result, index);
    // The learned badge's note in the reader's language; the stored words where this version cannot render it.
    if (record.auto_learned && record.auto_learned->reason_text)
      if (std::optional<std::string> words = render_text(*record.auto_learned->reason_text, index, index, 64 * 1024))
        record.auto_learned->reason = std::move(*words);
  }
  return list;
}

std::vector<ScanFailureDto> list_scan_failures(const AppHandle& app) {
  std::vector<ScanFailureDto> failures = app.state.scan_failures.copy();
  const std::vector<Uuid> ids = account_ids(app.state);
  std::erase_if(failures, [&](const ScanFailureDto& f) { return std::ranges::find(ids, f.account_id) == ids.end(); });
  return failures;
}

Result<void> set_language(AppHandle& app, AppShell& shell, std::string_view lang) {
  if (auto valid = check_language_code(lang); !valid) return valid;
  const Lang index = language_index_of(lang);
  {
    SettingsWrite write(app.storage);
    if (auto saved = save_language(write, index); !saved) return saved;
    app.state.language.set(index);
  }
  shell.relabel_tray_menu(index);
  return {};
}

std::string get_app_version() { return std::string(context::kVersionText); }

std::string get_startup_language(const AppHandle& app) { return load_startup_language(app.storage); }

Result<void> open_taskbar_settings(AppShell& shell) {
  auto argv = platform::settings_program_argv(platform::installed_desktop_entries());
  if (!argv) return std::unexpected(Error(ErrorCode::desktop_settings_failed).with_cause(argv.error()));
  if (auto started = shell.start_process(*argv); !started)
    return std::unexpected(Error(ErrorCode::desktop_settings_failed).with_cause(started.error()));
  return {};
}

}  // namespace bjw
