// Handlers of the findings, list and preference commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "scan/scan_account.h"

namespace bjw::handlers {

// rerun_stage2_check: accountId (account id), messageId (text); answers nothing.
CommandAnswer rerun_stage2_check(Invocation& in) {
  [[maybe_unused]] auto& account_id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& message_id = in.arg<std::string>(1);
  return not_available();  // return answer(bjw::rerun_stage2_check(in.env, account_id, message_id));
}

// set_user_override: accountId (account id), messageId (text), isSpam (optional yes/no); answers LearnFeedbackDto or null.
CommandAnswer set_user_override(Invocation& in) {
  [[maybe_unused]] auto& account_id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& message_id = in.arg<std::string>(1);
  [[maybe_unused]] auto& is_spam = in.arg<std::optional<bool>>(2);
  return not_available();  // return answer(bjw::set_user_override(in.env, account_id, message_id, is_spam));
}

// trigger_scan: no keys; answers ScanCounts.
CommandAnswer trigger_scan(Invocation& in) {
  return answer_value(bjw::scan_all_accounts(in.env.app, in.stop));
}

// rescan_now: no keys; answers ScanCounts.
CommandAnswer rescan_now(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::rescan_now(in.env));
}

// delete_message: accountId (account id), messageId (text); answers nothing.
CommandAnswer delete_message(Invocation& in) {
  [[maybe_unused]] auto& account_id = in.arg<Uuid>(0);
  [[maybe_unused]] auto& message_id = in.arg<std::string>(1);
  return not_available();  // return answer(bjw::delete_message(in.env, account_id, message_id));
}

// delete_messages: items (list of DeleteTargetDto); answers DeleteResultDto.
CommandAnswer delete_messages(Invocation& in) {
  [[maybe_unused]] auto& items = in.arg<std::vector<DeleteTargetDto>>(0);
  return not_available();  // return answer(bjw::delete_messages(in.env, items));
}

// list_blocklist_sources: no keys; answers a list of BlocklistSourceDto.
CommandAnswer list_blocklist_sources(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::list_blocklist_sources(in.env));
}

// add_blocklist_source: input (BlocklistSourceInput); answers BlocklistSourceDto.
CommandAnswer add_blocklist_source(Invocation& in) {
  [[maybe_unused]] auto& input = in.arg<BlocklistSourceInput>(0);
  return not_available();  // return answer(bjw::add_blocklist_source(in.env, input));
}

// update_blocklist_source: id (text), input (BlocklistSourceInput); answers nothing.
CommandAnswer update_blocklist_source(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<std::string>(0);
  [[maybe_unused]] auto& input = in.arg<BlocklistSourceInput>(1);
  return not_available();  // return answer(bjw::update_blocklist_source(in.env, id, input));
}

// remove_blocklist_source: id (text); answers nothing.
CommandAnswer remove_blocklist_source(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::remove_blocklist_source(in.env, id));
}

// set_blocklist_source_enabled: id (text), enabled (yes/no); answers nothing.
CommandAnswer set_blocklist_source_enabled(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<std::string>(0);
  [[maybe_unused]] auto& enabled = in.arg<bool>(1);
  return not_available();  // return answer(bjw::set_blocklist_source_enabled(in.env, id, enabled));
}

// test_blocklist_source: id (text); answers BlocklistTestResultDto.
CommandAnswer test_blocklist_source(Invocation& in) {
  [[maybe_unused]] auto& id = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::test_blocklist_source(in.env, id));
}

// search_mails: query (text); answers MailSearchResultDto.
CommandAnswer search_mails(Invocation& in) {
  [[maybe_unused]] auto& query = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::search_mails(in.env, query));
}

// list_whitelist: no keys; answers a list of WhitelistEntryDto.
CommandAnswer list_whitelist(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::list_whitelist(in.env));
}

// add_whitelist_entry: pattern (text), kind (WhitelistKindDto); answers nothing.
CommandAnswer add_whitelist_entry(Invocation& in) {
  [[maybe_unused]] auto& pattern = in.arg<std::string>(0);
  [[maybe_unused]] auto& kind = in.arg<WhitelistKindDto>(1);
  return not_available();  // return answer(bjw::add_whitelist_entry(in.env, pattern, kind));
}

// remove_whitelist_entry: pattern (text), kind (WhitelistKindDto); answers nothing.
CommandAnswer remove_whitelist_entry(Invocation& in) {
  [[maybe_unused]] auto& pattern = in.arg<std::string>(0);
  [[maybe_unused]] auto& kind = in.arg<WhitelistKindDto>(1);
  return not_available();  // return answer(bjw::remove_whitelist_entry(in.env, pattern, kind));
}

// get_ui_prefs: no keys; answers UiPrefsDto.
CommandAnswer get_ui_prefs(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_ui_prefs(in.env));
}

// set_ui_prefs: prefs (UiPrefsDto); answers UiPrefsDto.
CommandAnswer set_ui_prefs(Invocation& in) {
  [[maybe_unused]] auto& prefs = in.arg<UiPrefsDto>(0);
  return not_available();  // return answer(bjw::set_ui_prefs(in.env, prefs));
}

// set_autopilot_enabled: enabled (yes/no); answers nothing.
CommandAnswer set_autopilot_enabled(Invocation& in) {
  [[maybe_unused]] auto& enabled = in.arg<bool>(0);
  return not_available();  // return answer(bjw::set_autopilot_enabled(in.env, enabled));
}

// set_confirm_before_delete: confirm (yes/no); answers nothing.
CommandAnswer set_confirm_before_delete(Invocation& in) {
  [[maybe_unused]] auto& confirm = in.arg<bool>(0);
  return not_available();  // return answer(bjw::set_confirm_before_delete(in.env, confirm));
}

// hide_main_window: no keys; answers nothing.
CommandAnswer hide_main_window(Invocation& in) {
  return answer(in.env.shell.hide_main_window());
}

// get_live_stats: no keys; answers LiveStatsDto.
CommandAnswer get_live_stats(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_live_stats(in.env));
}

}  // namespace bjw::handlers
