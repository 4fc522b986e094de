// Handlers of the findings, list and preference commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value). Bodies are called qualified (bjw::name): each
// handler bears its command's name.
#include "commands/blocklist_commands.h"
#include "commands/command_env.h"
#include "commands/delete_commands.h"
#include "commands/dispatch_handlers.h"
#include "commands/live_stats.h"
#include "commands/preference_commands.h"
#include "commands/rerun_stage2.h"
#include "commands/scan_commands.h"
#include "commands/search_commands.h"
#include "commands/verdict_commands.h"
#include "commands/whitelist_commands.h"

namespace bjw::handlers {

// rerun_stage2_check: accountId (account id), messageId (text); answers nothing.
CommandAnswer rerun_stage2_check(Invocation& in) {
  return answer(bjw::rerun_stage2_check(in.env.app, in.arg<Uuid>(0), in.arg<std::string>(1), in.stop));
}

// set_user_override: accountId (account id), messageId (text), isSpam (optional yes/no); answers LearnFeedbackDto or null.
CommandAnswer set_user_override(Invocation& in) {
  return answer_value(bjw::set_user_override(in.env.app, in.arg<Uuid>(0), in.arg<std::string>(1),
                                             in.arg<std::optional<bool>>(2), in.stop));
}

// trigger_scan: no keys; answers ScanCounts.
CommandAnswer trigger_scan(Invocation& in) { return answer_value(bjw::trigger_scan(in.env.app, in.stop)); }

// rescan_now: no keys; answers ScanCounts.
CommandAnswer rescan_now(Invocation& in) { return answer_value(bjw::rescan_now(in.env.app, in.stop)); }

// delete_message: accountId (account id), messageId (text); answers nothing.
CommandAnswer delete_message(Invocation& in) {
  return answer(bjw::delete_message(in.env.app, in.arg<Uuid>(0), in.arg<std::string>(1), in.stop));
}

// delete_messages: items (list of DeleteTargetDto); answers DeleteResultDto.
CommandAnswer delete_messages(Invocation& in) {
  return answer_value(bjw::delete_messages(in.env.app, in.arg<std::vector<DeleteTargetDto>>(0), in.stop));
}

// list_blocklist_sources: no keys; answers a list of BlocklistSourceDto.
CommandAnswer list_blocklist_sources(Invocation& in) {
  return answer_value(bjw::list_blocklist_sources(in.env.app.state));
}

// add_blocklist_source: input (BlocklistSourceInput); answers BlocklistSourceDto.
CommandAnswer add_blocklist_source(Invocation& in) {
  return answer(bjw::add_blocklist_source(in.env.app, in.arg<BlocklistSourceInput>(0)));
}

// update_blocklist_source: id (text), input (BlocklistSourceInput); answers nothing.
CommandAnswer update_blocklist_source(Invocation& in) {
  return answer(bjw::update_blocklist_source(in.env.app, in.arg<std::string>(0), in.arg<BlocklistSourceInput>(1)));
}

// remove_blocklist_source: id (text); answers nothing.
CommandAnswer remove_blocklist_source(Invocation& in) {
  return answer(bjw::remove_blocklist_source(in.env.app, in.arg<std::string>(0)));
}

// set_blocklist_source_enabled: id (text), enabled (yes/no); answers nothing.
CommandAnswer set_blocklist_source_enabled(Invocation& in) {
  return answer(bjw::set_blocklist_source_enabled(in.env.app, in.arg<std::string>(0), in.arg<bool>(1)));
}

// test_blocklist_source: id (text); answers BlocklistTestResultDto.
CommandAnswer test_blocklist_source(Invocation& in) {
  return answer(bjw::test_blocklist_source(in.env.app.state, in.arg<std::string>(0), &in.env.pool));
}

// search_mails: query (text); answers MailSearchResultDto.
CommandAnswer search_mails(Invocation& in) {
  return answer_value(bjw::search_mails(in.env.app.state, in.arg<std::string>(0), in.stop));
}

// list_whitelist: no keys; answers a list of WhitelistEntryDto.
CommandAnswer list_whitelist(Invocation& in) { return answer_value(bjw::list_whitelist(in.env.app.state)); }

// add_whitelist_entry: pattern (text), kind (WhitelistKindDto); answers nothing.
CommandAnswer add_whitelist_entry(Invocation& in) {
  return answer(bjw::add_whitelist_entry(in.env.app, in.arg<std::string>(0), in.arg<WhitelistKindDto>(1)));
}

// remove_whitelist_entry: pattern (text), kind (WhitelistKindDto); answers nothing.
CommandAnswer remove_whitelist_entry(Invocation& in) {
  return answer(bjw::remove_whitelist_entry(in.env.app, in.arg<std::string>(0), in.arg<WhitelistKindDto>(1)));
}

// get_ui_prefs: no keys; answers UiPrefsDto.
CommandAnswer get_ui_prefs(Invocation& in) { return answer_value(bjw::get_ui_prefs(in.env.app)); }

// set_ui_prefs: prefs (UiPrefsDto); answers UiPrefsDto.
CommandAnswer set_ui_prefs(Invocation& in) { return answer(bjw::set_ui_prefs(in.env.app, in.arg<UiPrefsDto>(0))); }

// set_autopilot_enabled: enabled (yes/no); answers nothing.
CommandAnswer set_autopilot_enabled(Invocation& in) {
  return answer(bjw::set_autopilot_enabled(in.env.app, in.arg<bool>(0)));
}

// set_confirm_before_delete: confirm (yes/no); answers nothing.
CommandAnswer set_confirm_before_delete(Invocation& in) {
  return answer(bjw::set_confirm_before_delete(in.env.app, in.arg<bool>(0)));
}

// hide_main_window: no keys; answers nothing.
CommandAnswer hide_main_window(Invocation& in) { return answer(bjw::hide_main_window(in.env.shell)); }

// get_live_stats: no keys; answers LiveStatsDto.
CommandAnswer get_live_stats(Invocation& in) { return answer_value(bjw::get_live_stats(in.env.app.state)); }

}  // namespace bjw::handlers
