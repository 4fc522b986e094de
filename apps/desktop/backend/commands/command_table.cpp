// The rows and the by-length index that find_command uses. Each row holds
// its handler: a lambda that takes the Invocation and the decoded arguments
// in key order, and answers with its body's result (answer, answer_value) or
// not_available() while the body is missing.
#include <sodium.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "backup/backup_commands.h"
#include "commands/account_commands.h"
#include "commands/ai_engine.h"
#include "commands/ai_guide.h"
#include "commands/blocklist_commands.h"
#include "commands/command_env.h"
#include "commands/command_table.h"
#include "commands/delete_commands.h"
#include "commands/live_stats.h"
#include "commands/message_content_commands.h"
#include "commands/model_commands.h"
#include "commands/model_download.h"
#include "commands/model_list.h"
#include "commands/preference_commands.h"
#include "commands/rerun_stage2.h"
#include "commands/scan_commands.h"
#include "commands/search_commands.h"
#include "commands/server_upkeep.h"
#include "commands/settings_commands.h"
#include "commands/status_commands.h"
#include "commands/update_commands.h"
#include "commands/verdict_commands.h"
#include "commands/whitelist_commands.h"
#include "shell/mail_programs.h"

namespace bjw {
namespace {

// ---- typed rows ----

// An argument key's name as the page sends it; a secret key's value is never
// quoted in an error.
struct RowKey {
  std::string_view name;
  bool secret = false;
  consteval RowKey(const char* key_name) : name(key_name) {}
  consteval RowKey(std::string_view key_name, bool is_secret) : name(key_name), secret(is_secret) {}
};
consteval RowKey secret_key(const char* name) { return RowKey(name, true); }

// The argument types of a handler, from its call operator:
// (Invocation&, P...) -> an answer. Each P is, without const and reference,
// one of ArgValue's alternatives.
template <class CallOperator>
struct HandlerSignature;
template <class Lambda, class R, class... P>
struct HandlerSignature<R (Lambda::*)(Invocation&, P...) const> {
  static_assert(std::is_convertible_v<R, CommandAnswer>, "a handler answers a CommandAnswer");
  using Args = std::tuple<std::remove_cvref_t<P>...>;
};

template <class Handler, class Args = typename HandlerSignature<decltype(&Handler::operator())>::Args>
struct Typed {
  static_assert(sizeof(Handler) == 0, "each parameter after the Invocation has one of ArgValue's types");
};
template <class Handler, CommandArg... A>
struct Typed<Handler, std::tuple<A...>> {
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr std::array<ArgType, arity> types = {kArgTypeOf<A>...};

  // The decoding made each argument from the same types, in this order.
  static CommandAnswer call(Invocation& in) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> CommandAnswer {
      return Handler{}(in, std::get<A>(in.args[I])...);
    }(std::index_sequence_for<A...>{});
  }
};

// A row of `Mode`: name, the key names in the handler's parameter order (none
// for a handler without arguments), and the handler.
template <RunMode Mode>
struct RowOf {
  template <class Handler>
  consteval CommandRow operator()(std::string_view name, Handler) const {
    return make<Handler, 0>(name, {});
  }
  template <class Handler, std::size_t N>
  consteval CommandRow operator()(std::string_view name, const RowKey (&keys)[N], Handler) const {
    return make<Handler, N>(name, std::to_array(keys));
  }

 private:
  template <class Handler, std::size_t N>
  static consteval CommandRow make(std::string_view name, const std::array<RowKey, N>& keys) {
    using T = Typed<Handler>;
    static_assert(N == T::arity, "one key name per argument of the handler");
    static_assert(N <= kMaxKeys);
    CommandRow r{name, Mode, {}, N, &T::call};
    for (std::size_t i = 0; i < N; ++i) r.key_slots[i] = {keys[i].name, T::types[i], keys[i].secret};
    return r;
  }
};
constexpr RowOf<RunMode::CallingThread> here;
constexpr RowOf<RunMode::Task> task;

// The decoded passphrase moves into a text that is wiped when it goes; the
// argument's own buffer is wiped at once.
platform::SecretText take_secret(std::string& text) {
  platform::SecretText secret{std::string(text)};
  sodium_memzero(text.data(), text.capacity());
  text.clear();
  return secret;
}

// ---- the rows ----

// Parameter types the rows use most.
using TextArg = const std::string&;
using OptionalTextArg = const std::optional<std::string>&;
using IdArg = const Uuid&;

constexpr std::array kTable = {
    // On the calling thread.
    here("get_app_version", [](Invocation&) { return answer_value(get_app_version()); }),
    here("get_startup_language", [](Invocation& in) { return answer_value(get_startup_language(in.env.app)); }),
    here("open_taskbar_settings", [](Invocation& in) { return answer(open_taskbar_settings(in.env.shell)); }),
    here("open_mail_client", {"client"},
         [](Invocation&, OptionalTextArg client) { return answer(start_mail_program(client)); }),
    here("list_mail_clients", [](Invocation&) { return answer_value(list_mail_programs()); }),
    here("open_mail_compose", {"client", "mailto"},
         [](Invocation&, TextArg client, TextArg mailto) { return answer(open_mailto_with_program(client, mailto)); }),
    here("default_backup_dir",
         [](Invocation& in) {
           if (!in.env.backup) return not_available();
           return answer(default_backup_dir(*in.env.backup));
         }),
    here("find_previous_backup",
         [](Invocation& in) {
           if (!in.env.backup) return not_available();
           return answer_value(find_previous_backup(*in.env.backup));
         }),
    here("dismiss_previous_backup",
         [](Invocation& in) {
           if (!in.env.backup) return not_available();
           return answer(dismiss_previous_backup(*in.env.backup));
         }),
    // As tasks. The backup inspection reads a file of up to 256 MiB, so it
    // runs as a task, off the thread that received the call.
    task("inspect_backup_file", {"path"}, [](Invocation&, TextArg path) { return answer(inspect_backup_file(path)); }),
    task("get_status", [](Invocation& in) { return answer_value(get_status(in.env.app, in.env.shell)); }),
    task("get_findings", {"lang"},
         [](Invocation& in, OptionalTextArg lang) { return answer_value(get_findings(in.env.app, lang)); }),
    task("list_scan_failures", [](Invocation& in) { return answer_value(list_scan_failures(in.env.app)); }),
    task("set_language", {"lang"},
         [](Invocation& in, TextArg lang) { return answer(set_language(in.env.app, in.env.shell, lang)); }),
    task("get_message_content", {"accountId", "messageId"},
         [](Invocation& in, IdArg account_id, TextArg message_id) {
           return answer(get_message_content(in.env.app, account_id, message_id));
         }),
    task("save_message_attachment", {"accountId", "messageId", "index", "path"},
         [](Invocation& in, IdArg account_id, TextArg message_id, std::uint64_t index, TextArg path) {
           return answer(save_message_attachment(in.env.app, account_id, message_id, index, path));
         }),
    task("set_ai_engine_settings", {"mode", "lemonadeUrl", "lemonadeBackend"},
         [](Invocation& in, TextArg mode, OptionalTextArg lemonade_url, TextArg lemonade_backend) {
           return answer(set_ai_engine_settings(in.env.app, mode, lemonade_url, lemonade_backend, in.stop));
         }),
    task("recheck_ai_engine",
         [](Invocation& in) {
           recheck_ai_engine(in.env.app, in.stop);
           return answer(Result<void>{});
         }),
    task("get_ai_engine_info",
         [](Invocation& in) { return answer_value(get_ai_engine_info(in.env.app, in.env.discovery, in.stop)); }),
    task("set_gpu_enabled", {"enabled"},
         [](Invocation& in, bool enabled) { return answer(set_gpu_enabled(in.env.app, enabled, in.stop)); }),
    task("select_model", {"modelId"},
         [](Invocation& in, TextArg model_id) { return answer(select_model(in.env.app, model_id, in.stop)); }),
    task("list_models", [](Invocation& in) { return answer(list_models(in.env.app, in.stop)); }),
    task("get_model_status", [](Invocation& in) { return answer(get_model_status(in.env.app, in.stop)); }),
    task("get_hardware_info", [](Invocation& in) { return answer_value(in.env.detect_hardware()); }),
    task("download_model", {"modelId"},
         [](Invocation& in, TextArg model_id) {
           return answer(download_model(in.env.app, in.env.downloads, model_id, in.stop));
         }),
    task("list_accounts", [](Invocation& in) { return answer_value(list_accounts(in.env.app)); }),
    // The application handle is made shared (make_shared), so the commands
    // that restart polling take it shared.
    task("add_account", {"input"},
         [](Invocation& in, const AccountInput& input) {
           return answer(add_account(in.env.app.shared_from_this(), input));
         }),
    task("update_account", {"id", "input"},
         [](Invocation& in, IdArg id, const AccountInput& input) {
           return answer(update_account(in.env.app.shared_from_this(), id, input));
         }),
    task("remove_account", {"id"},
         [](Invocation& in, IdArg id) { return answer(remove_account(in.env.app.shared_from_this(), id)); }),
    task("set_account_enabled", {"id", "enabled"},
         [](Invocation& in, IdArg id, bool enabled) {
           return answer(set_account_enabled(in.env.app.shared_from_this(), id, enabled));
         }),
    task("get_account_password", {"id"},
         [](Invocation& in, IdArg id) { return answer(get_account_password(in.env.app, id)); }),
    task("test_account", {"input", "id"},
         [](Invocation& in, const AccountInput& input, const std::optional<Uuid>& id) {
           return answer(test_account(in.env.app, input, id));
         }),
    task("set_poll_interval", {"minutes"},
         [](Invocation& in, std::uint64_t minutes) {
           return answer(set_poll_interval(in.env.app.shared_from_this(), minutes));
         }),
    task("set_autostart", {"enabled"},
         [](Invocation& in, bool enabled) { return answer(set_autostart(in.env.app, in.env.shell, enabled)); }),
    task("set_preferred_mail_client", {"client"},
         [](Invocation& in, OptionalTextArg client) { return answer(set_preferred_mail_client(in.env.app, client)); }),
    task("check_ai_tool_updates", {"consent"},
         [](Invocation& in, bool consent) { return answer(check_ai_tool_updates(consent, in.env.releases, in.stop)); }),
    task("update_lemonade_backend", {"backend"},
         [](Invocation& in, TextArg backend) { return answer(update_lemonade_backend(in.env.app, backend, in.stop)); }),
    task("trigger_scan", [](Invocation& in) { return answer_value(trigger_scan(in.env.app, in.stop)); }),
    task("rescan_now", [](Invocation& in) { return answer_value(rescan_now(in.env.app, in.stop)); }),
    task("search_mails", {"query"},
         [](Invocation& in, TextArg query) { return answer_value(search_mails(in.env.app.state, query, in.stop)); }),
    task("delete_message", {"accountId", "messageId"},
         [](Invocation& in, IdArg account_id, TextArg message_id) {
           return answer(delete_message(in.env.app, account_id, message_id, in.stop));
         }),
    task("delete_messages", {"items"},
         [](Invocation& in, const std::vector<DeleteTargetDto>& items) {
           return answer_value(delete_messages(in.env.app, items, in.stop));
         }),
    task("set_user_override", {"accountId", "messageId", "isSpam"},
         [](Invocation& in, IdArg account_id, TextArg message_id, const std::optional<bool>& is_spam) {
           return answer(set_user_override(in.env.app, account_id, message_id, is_spam, in.stop));
         }),
    task("rerun_stage2_check", {"accountId", "messageId"},
         [](Invocation& in, IdArg account_id, TextArg message_id) {
           return answer(rerun_stage2_check(in.env.app, account_id, message_id, in.stop));
         }),
    task("list_whitelist", [](Invocation& in) { return answer_value(list_whitelist(in.env.app.state)); }),
    task("add_whitelist_entry", {"pattern", "kind"},
         [](Invocation& in, TextArg pattern, const WhitelistKindDto& kind) {
           return answer(add_whitelist_entry(in.env.app, pattern, kind));
         }),
    task("remove_whitelist_entry", {"pattern", "kind"},
         [](Invocation& in, TextArg pattern, const WhitelistKindDto& kind) {
           return answer(remove_whitelist_entry(in.env.app, pattern, kind));
         }),
    task("list_blocklist_sources",
         [](Invocation& in) { return answer_value(list_blocklist_sources(in.env.app.state)); }),
    task("add_blocklist_source", {"input"},
         [](Invocation& in, const BlocklistSourceInput& input) {
           return answer(add_blocklist_source(in.env.app, input));
         }),
    task("update_blocklist_source", {"id", "input"},
         [](Invocation& in, TextArg id, const BlocklistSourceInput& input) {
           return answer(update_blocklist_source(in.env.app, id, input));
         }),
    task("remove_blocklist_source", {"id"},
         [](Invocation& in, TextArg id) { return answer(remove_blocklist_source(in.env.app, id)); }),
    task("set_blocklist_source_enabled", {"id", "enabled"},
         [](Invocation& in, TextArg id, bool enabled) {
           return answer(set_blocklist_source_enabled(in.env.app, id, enabled));
         }),
    task("test_blocklist_source", {"id"},
         [](Invocation& in, TextArg id) { return answer(test_blocklist_source(in.env.app.state, id, &in.env.pool)); }),
    task("get_ui_prefs", [](Invocation& in) { return answer_value(get_ui_prefs(in.env.app)); }),
    task("set_ui_prefs", {"prefs"},
         [](Invocation& in, const UiPrefsDto& prefs) { return answer(set_ui_prefs(in.env.app, prefs)); }),
    task("set_autopilot_enabled", {"enabled"},
         [](Invocation& in, bool enabled) { return answer(set_autopilot_enabled(in.env.app, enabled)); }),
    task("set_confirm_before_delete", {"confirm"},
         [](Invocation& in, bool confirm) { return answer(set_confirm_before_delete(in.env.app, confirm)); }),
    task("get_live_stats", [](Invocation& in) { return answer_value(get_live_stats(in.env.app.state)); }),
    task("hide_main_window", [](Invocation& in) { return answer(hide_main_window(in.env.shell)); }),
    task("quit_application", [](Invocation& in) {
      in.env.shell.quit();
      return answer(Result<void>{});
    }),
    task("get_ai_guide", {"wantVersions"},
         [](Invocation& in, bool want_versions) {
           const AiGuideServices services{in.env.folders, in.env.discovery, in.env.pool, in.env.detect_hardware};
           return answer(get_ai_guide(in.env.app.state, want_versions, services, in.stop));
         }),
    task("check_for_update", [](Invocation& in) { return check_for_update(in.env, in.stop); }),
    task("get_available_update", [](Invocation& in) { return get_available_update(in.env); }),
    // On success it does not come back.
    task("install_update", [](Invocation& in) { return answer(install_update(in.env, in.stop)); }),
    task("set_update_auto_install", {"enabled"},
         [](Invocation& in, bool enabled) { return answer(set_update_auto_install(in.env, enabled)); }),
    task("set_update_check_interval", {"interval"},
         [](Invocation& in, OptionalTextArg interval) { return answer(set_update_check_interval(in.env, interval)); }),
    task("export_settings_encrypted", {"path", secret_key("passphrase")},
         [](Invocation& in, TextArg path, std::string& given) {
           auto passphrase = take_secret(given);
           if (!in.env.backup) return not_available();
           return answer(export_settings_encrypted(*in.env.backup, path, std::move(passphrase)));
         }),
    task("preview_backup_file", {"path", secret_key("passphrase")},
         [](Invocation& in, TextArg path, std::optional<std::string>& given) {
           std::optional<platform::SecretText> passphrase;
           if (given) passphrase = take_secret(*given);
           if (!in.env.backup) return not_available();
           return answer(preview_backup_file(*in.env.backup, path, std::move(passphrase)));
         }),
    // `fileHash`: the preview's, so the restore applies the file its question described.
    task("import_settings_from_path", {"path", secret_key("passphrase"), "fileHash"},
         [](Invocation& in, TextArg path, std::optional<std::string>& given, OptionalTextArg file_hash) {
           std::optional<platform::SecretText> passphrase;
           if (given) passphrase = take_secret(*given);
           if (!in.env.backup) return not_available();
           return answer(import_settings_from_path(*in.env.backup, path, std::move(passphrase), file_hash));
         }),
};

// The index below holds row numbers and counts as bytes.
static_assert(kTable.size() < 256, "a row index and the row count fit a byte");

// The shortest and the longest name.
constexpr std::size_t kMinLength = std::ranges::min(kTable, {}, [](const CommandRow& r) { return r.name.size(); }).name.size();
constexpr std::size_t kMaxLength = std::ranges::max(kTable, {}, [](const CommandRow& r) { return r.name.size(); }).name.size();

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

constexpr bool names_are_unique() {
  for (std::size_t i = 1; i < kByLength.size(); ++i)
    if (kTable[kByLength[i - 1]].name == kTable[kByLength[i]].name) return false;
  return kGroupStart.back() == kTable.size();
}
static_assert(names_are_unique(), "every command name once");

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

CommandAnswer not_available() { return fail(ErrorCode::not_available); }

}  // namespace bjw
