#pragma once
// The handlers of the command table, one per command, by group file. Each
// takes its decoded arguments from the Invocation (in the table's key order)
// and answers with its body's result as JSON or its error text.
#include "commands/command_table.h"

namespace bjw::handlers {

// dispatch_findings.cpp: stage-2 re-run, verdicts, scans, deletion, block-list
// sources, mail search, whitelist, preferences, live statistics, the window.
CommandAnswer rerun_stage2_check(Invocation& in);
CommandAnswer set_user_override(Invocation& in);
CommandAnswer trigger_scan(Invocation& in);
CommandAnswer rescan_now(Invocation& in);
CommandAnswer delete_message(Invocation& in);
CommandAnswer delete_messages(Invocation& in);
CommandAnswer list_blocklist_sources(Invocation& in);
CommandAnswer add_blocklist_source(Invocation& in);
CommandAnswer update_blocklist_source(Invocation& in);
CommandAnswer remove_blocklist_source(Invocation& in);
CommandAnswer set_blocklist_source_enabled(Invocation& in);
CommandAnswer test_blocklist_source(Invocation& in);
CommandAnswer search_mails(Invocation& in);
CommandAnswer list_whitelist(Invocation& in);
CommandAnswer add_whitelist_entry(Invocation& in);
CommandAnswer remove_whitelist_entry(Invocation& in);
CommandAnswer get_ui_prefs(Invocation& in);
CommandAnswer set_ui_prefs(Invocation& in);
CommandAnswer set_autopilot_enabled(Invocation& in);
CommandAnswer set_confirm_before_delete(Invocation& in);
CommandAnswer hide_main_window(Invocation& in);
CommandAnswer get_live_stats(Invocation& in);

// dispatch_status.cpp: status, findings, language; message content; accounts;
// polling and start-up settings.
CommandAnswer get_app_version(Invocation& in);
CommandAnswer get_startup_language(Invocation& in);
CommandAnswer open_taskbar_settings(Invocation& in);
CommandAnswer get_status(Invocation& in);
CommandAnswer get_findings(Invocation& in);
CommandAnswer list_scan_failures(Invocation& in);
CommandAnswer set_language(Invocation& in);
CommandAnswer get_message_content(Invocation& in);
CommandAnswer save_message_attachment(Invocation& in);
CommandAnswer list_accounts(Invocation& in);
CommandAnswer add_account(Invocation& in);
CommandAnswer update_account(Invocation& in);
CommandAnswer remove_account(Invocation& in);
CommandAnswer set_account_enabled(Invocation& in);
CommandAnswer get_account_password(Invocation& in);
CommandAnswer test_account(Invocation& in);
CommandAnswer set_poll_interval(Invocation& in);
CommandAnswer set_autostart(Invocation& in);
CommandAnswer set_preferred_mail_client(Invocation& in);

// dispatch_ai.cpp: engine settings, models, hardware, downloads, the local
// model server's upkeep, the AI set-up guide.
CommandAnswer set_ai_engine_settings(Invocation& in);
CommandAnswer recheck_ai_engine(Invocation& in);
CommandAnswer get_ai_engine_info(Invocation& in);
CommandAnswer set_gpu_enabled(Invocation& in);
CommandAnswer select_model(Invocation& in);
CommandAnswer list_models(Invocation& in);
CommandAnswer get_model_status(Invocation& in);
CommandAnswer get_hardware_info(Invocation& in);
CommandAnswer download_model(Invocation& in);
CommandAnswer check_ai_tool_updates(Invocation& in);
CommandAnswer update_lemonade_backend(Invocation& in);
CommandAnswer get_ai_guide(Invocation& in);

// dispatch_shell.cpp: mail programs.
CommandAnswer open_mail_client(Invocation& in);
CommandAnswer list_mail_clients(Invocation& in);
CommandAnswer open_mail_compose(Invocation& in);

// dispatch_backup.cpp: backup location and files.
CommandAnswer default_backup_dir(Invocation& in);
CommandAnswer inspect_backup_file(Invocation& in);
CommandAnswer find_previous_backup(Invocation& in);
CommandAnswer dismiss_previous_backup(Invocation& in);
CommandAnswer export_settings_encrypted(Invocation& in);
CommandAnswer import_settings_from_path(Invocation& in);

// dispatch_update.cpp: updates.
CommandAnswer check_for_update(Invocation& in);
CommandAnswer get_available_update(Invocation& in);
CommandAnswer install_update(Invocation& in);
CommandAnswer set_update_auto_install(Invocation& in);
CommandAnswer set_update_check_interval(Invocation& in);

}  // namespace bjw::handlers
