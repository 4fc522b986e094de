// The 67 rows and the by-length index that find_command uses.
#include <algorithm>

#include "commands/command_table.h"
#include "commands/dispatch_handlers.h"

namespace bjw {
namespace {

using enum ArgType;
namespace h = handlers;

constexpr CommandRow row(RunMode mode, std::string_view name, CommandHandler handler,
                         std::initializer_list<KeySpec> keys = {}) {
  CommandRow r{name, mode, {}, keys.size(), handler};
  std::size_t i = 0;
  for (const KeySpec& k : keys) r.key_slots[i++] = k;
  return r;
}
constexpr CommandRow here(std::string_view name, CommandHandler handler, std::initializer_list<KeySpec> keys = {}) {
  return row(RunMode::CallingThread, name, handler, keys);
}
constexpr CommandRow task(std::string_view name, CommandHandler handler, std::initializer_list<KeySpec> keys = {}) {
  return row(RunMode::Task, name, handler, keys);
}

constexpr std::array kTable = {
    // On the calling thread.
    here("get_app_version", h::get_app_version),
    here("get_startup_language", h::get_startup_language),
    here("open_taskbar_settings", h::open_taskbar_settings),
    here("open_mail_client", h::open_mail_client, {{"client", OptionalText}}),
    here("list_mail_clients", h::list_mail_clients),
    here("open_mail_compose", h::open_mail_compose, {{"client", Text}, {"mailto", Text}}),
    here("default_backup_dir", h::default_backup_dir),
    here("find_previous_backup", h::find_previous_backup),
    here("dismiss_previous_backup", h::dismiss_previous_backup),
    // As tasks. The backup inspection reads a file of up to 256 MiB, so it
    // runs as a task, off the thread that received the call.
    task("inspect_backup_file", h::inspect_backup_file, {{"path", Text}}),
    task("get_status", h::get_status),
    task("get_findings", h::get_findings),
    task("list_scan_failures", h::list_scan_failures),
    task("set_language", h::set_language, {{"lang", Text}}),
    task("get_message_content", h::get_message_content, {{"accountId", AccountId}, {"messageId", Text}}),
    task("save_message_attachment", h::save_message_attachment,
         {{"accountId", AccountId}, {"messageId", Text}, {"index", WholeNumber}, {"path", Text}}),
    task("set_ai_engine_settings", h::set_ai_engine_settings,
         {{"mode", Text}, {"lemonadeUrl", OptionalText}, {"lemonadeBackend", Text}}),
    task("recheck_ai_engine", h::recheck_ai_engine),
    task("get_ai_engine_info", h::get_ai_engine_info),
    task("set_gpu_enabled", h::set_gpu_enabled, {{"enabled", YesNo}}),
    task("select_model", h::select_model, {{"modelId", Text}}),
    task("list_models", h::list_models),
    task("get_model_status", h::get_model_status),
    task("get_hardware_info", h::get_hardware_info),
    task("download_model", h::download_model, {{"modelId", Text}}),
    task("list_accounts", h::list_accounts),
    task("add_account", h::add_account, {{"input", AccountInput}}),
    task("update_account", h::update_account, {{"id", AccountId}, {"input", AccountInput}}),
    task("remove_account", h::remove_account, {{"id", AccountId}}),
    task("set_account_enabled", h::set_account_enabled, {{"id", AccountId}, {"enabled", YesNo}}),
    task("get_account_password", h::get_account_password, {{"id", AccountId}}),
    task("test_account", h::test_account, {{"input", AccountInput}, {"id", OptionalAccountId}}),
    task("set_poll_interval", h::set_poll_interval, {{"minutes", WholeNumber}}),
    task("set_autostart", h::set_autostart, {{"enabled", YesNo}}),
    task("set_preferred_mail_client", h::set_preferred_mail_client, {{"client", OptionalText}}),
    task("check_ai_tool_updates", h::check_ai_tool_updates, {{"consent", YesNo}}),
    task("update_lemonade_backend", h::update_lemonade_backend, {{"backend", Text}}),
    task("trigger_scan", h::trigger_scan),
    task("rescan_now", h::rescan_now),
    task("search_mails", h::search_mails, {{"query", Text}}),
    task("delete_message", h::delete_message, {{"accountId", AccountId}, {"messageId", Text}}),
    task("delete_messages", h::delete_messages, {{"items", DeleteTargets}}),
    task("set_user_override", h::set_user_override,
         {{"accountId", AccountId}, {"messageId", Text}, {"isSpam", OptionalYesNo}}),
    task("rerun_stage2_check", h::rerun_stage2_check, {{"accountId", AccountId}, {"messageId", Text}}),
    task("list_whitelist", h::list_whitelist),
    task("add_whitelist_entry", h::add_whitelist_entry, {{"pattern", Text}, {"kind", WhitelistKind}}),
    task("remove_whitelist_entry", h::remove_whitelist_entry, {{"pattern", Text}, {"kind", WhitelistKind}}),
    task("list_blocklist_sources", h::list_blocklist_sources),
    task("add_blocklist_source", h::add_blocklist_source, {{"input", BlocklistSourceInput}}),
    task("update_blocklist_source", h::update_blocklist_source, {{"id", Text}, {"input", BlocklistSourceInput}}),
    task("remove_blocklist_source", h::remove_blocklist_source, {{"id", Text}}),
    task("set_blocklist_source_enabled", h::set_blocklist_source_enabled, {{"id", Text}, {"enabled", YesNo}}),
    task("test_blocklist_source", h::test_blocklist_source, {{"id", Text}}),
    task("get_ui_prefs", h::get_ui_prefs),
    task("set_ui_prefs", h::set_ui_prefs, {{"prefs", UiPrefs}}),
    task("set_autopilot_enabled", h::set_autopilot_enabled, {{"enabled", YesNo}}),
    task("set_confirm_before_delete", h::set_confirm_before_delete, {{"confirm", YesNo}}),
    task("get_live_stats", h::get_live_stats),
    task("hide_main_window", h::hide_main_window),
    task("get_ai_guide", h::get_ai_guide, {{"wantVersions", YesNo}}),
    task("check_for_update", h::check_for_update),
    task("get_available_update", h::get_available_update),
    task("install_update", h::install_update),
    task("set_update_auto_install", h::set_update_auto_install, {{"enabled", YesNo}}),
    task("set_update_check_interval", h::set_update_check_interval, {{"interval", OptionalText}}),
    task("export_settings_encrypted", h::export_settings_encrypted, {{"path", Text}, {"passphrase", Text, true}}),
    task("import_settings_from_path", h::import_settings_from_path,
         {{"path", Text}, {"passphrase", OptionalText, true}}),
};

constexpr std::size_t kMinLength = 10;
constexpr std::size_t kMaxLength = 28;

// Row indexes ordered by (length, name).
constexpr auto kByLength = [] {
  std::array<std::uint8_t, kTable.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    const std::string_view x = kTable[a].name, y = kTable[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return order;
}();

// kGroupStart[n - kMinLength] .. kGroupStart[n - kMinLength + 1]: the names of n bytes in kByLength.
constexpr auto kGroupStart = [] {
  std::array<std::uint8_t, kMaxLength - kMinLength + 2> start{};
  std::size_t at = 0;
  for (std::size_t n = kMinLength; n <= kMaxLength + 1; ++n) {
    while (at < kByLength.size() && kTable[kByLength[at]].name.size() < n) ++at;
    start[n - kMinLength] = static_cast<std::uint8_t>(at);
  }
  return start;
}();

constexpr std::size_t group_size(std::size_t n) {
  return kGroupStart[n - kMinLength + 1] - kGroupStart[n - kMinLength];
}

constexpr bool table_is_sound() {
  std::size_t here_count = 0;
  for (const CommandRow& r : kTable) {
    if (r.name.size() < kMinLength || r.name.size() > kMaxLength) return false;
    if (r.mode == RunMode::CallingThread) ++here_count;
  }
  for (std::size_t i = 1; i < kByLength.size(); ++i)
    if (kTable[kByLength[i - 1]].name == kTable[kByLength[i]].name) return false;  // names are unique
  for (std::size_t n = kMinLength; n <= kMaxLength; ++n) {
    const bool empty = group_size(n) == 0;
    if (empty != (n == 24 || n == 26 || n == 27)) return false;
  }
  return here_count == 9 && kGroupStart.back() == kTable.size();
}

static_assert(kTable.size() == 67, "67 commands");
static_assert(table_is_sound(), "unique names of 10 to 28 bytes, every length but 24, 26 and 27, ten on the calling thread");
static_assert(group_size(12) == 9, "the largest group, the names of 12 bytes, holds nine");

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) noexcept {
  const std::size_t n = name.size();
  if (n < kMinLength || n > kMaxLength) return nullptr;
  const std::size_t end = kGroupStart[n - kMinLength + 1];
  for (std::size_t i = kGroupStart[n - kMinLength]; i < end; ++i) {
    const CommandRow& r = kTable[kByLength[i]];
    if (std::char_traits<char>::compare(r.name.data(), name.data(), n) == 0) return &r;
  }
  return nullptr;
}

CommandAnswer not_available() { return fail(std::string(kNotAvailableText)); }

}  // namespace bjw
