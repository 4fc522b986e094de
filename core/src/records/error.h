#pragma once
// The error value of every fallible operation: a code, the values of its text,
// and the German text for logs and stored lists, to which a cause can be
// appended after ": ". Callers decide on the code (never on the words); the
// page renders the code in the reader's language from its own table, which a
// test holds to kErrorTexts.
//
//   fail(ErrorCode::account_not_found)
//   Error(ErrorCode::download_failed, {url}).with_cause(text)  -> "Download von … fehlgeschlagen: text"
//   Error(ErrorCode::x).with_cause(inner)  // a coded inner error stays coded, link by link
//   fail(library_text)  // unspecified: a library's or the system's words, shown as they stand;
//                       // scripts/uncoded-errors refuses the program's own words written so
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bjw {

enum class ErrorCode : std::uint16_t {
  unspecified,  // no code: the text is all there is (a library's words, a file system's)

  // Mail on the server
  message_gone,          // the mail is no longer on the server (POP3: its UIDL is not listed)
  message_gone_uid,      // the same for an IMAP UID, {0}
  message_left_flagged,  // a delete left the mail flagged on the server (others' flags keep the expunge back)
  message_renumbered,    // the mailbox's UIDVALIDITY is not the one of the finding's UID {0}
  // A POP3 "-ERR" answer, by its response code (RFC 2449, RFC 3206); the cause is the server's line.
  pop3_answer,           // none, or one that names no cause the program acts on
  pop3_answer_in_use,    // [IN-USE]
  pop3_answer_sys_temp,  // [SYS/TEMP]
  pop3_answer_sys_perm,  // [SYS/PERM]
  pop3_answer_auth,      // [AUTH]
  // USER or PASS refused with such a code
  pop3_in_use,
  pop3_busy,
  pop3_system_failure,
  pop3_own_session_held,
  pop3_own_session_held_try_later,  // the same for the user's view or delete, which no later check repeats
  pop3_ids_unclear,
  pop3_ids_unclear_unreadable,  // the same, and {0} mails to be keyed whose header blocks were past the read caps
  pop3_unclear_mail,
  mail_stopped,  // a stop came first
  connect_failed,  // {0} host, {1} port; the system's reason as the cause
  connect_timeout,
  tls_timeout,  // {0} IMAP or POP3
  tls_failed,
  imap_login_timeout,
  imap_login_failed,  // the server's answer as the cause
  imap_server_is_pop3,
  pop3_server_is_imap,
  imap_select_failed,
  // The IMAP layer's causes ({0} the server's words or the fault's detail).
  imap_no_response,
  imap_bad_response,
  imap_io,
  imap_connection_lost,
  imap_parse,
  imap_validate,
  imap_timeout,
  imap_logout_failed,
  imap_stream_failed,
  imap_metadata_failed,
  imap_search_all_failed,
  imap_search_existing_failed,
  imap_search_failed,
  full_fetch_failed,
  full_fetch_impossible,
  mail_no_content,
  imap_mail_unparsable,
  pop3_mail_unparsable,
  imap_uid_invalid,
  imap_uid_invalid_named,
  imap_probe_failed,
  imap_flag_failed,
  imap_store_answer_failed,
  imap_uid_expunge_answer_failed,
  imap_flagged_search_failed,
  imap_expunge_failed,
  imap_expunge_answer_failed,
  pop3_send_failed,
  pop3_send_timeout,
  pop3_command_chars,
  pop3_closed,
  pop3_read_timeout,
  pop3_read_failed,
  pop3_answer_too_big,
  pop3_no_uidl,
  pop3_command_failed,  // {0} the command, e.g. "RETR 3"
  pop3_no_greeting,
  pop3_user_refused,
  pop3_pass_refused,
  pop3_login_chars,
  pop3_dele_refused,
  pop3_quit_failed,
  imap_fetch_timeout,
  scan_timeout,
  imap_sync_timeout,

  // Refusals of what the user entered or a backup holds
  password_again,
  host_empty,
  host_too_long,
  host_chars,
  user_too_long,
  user_chars,
  user_invisible,
  label_too_long,
  label_chars,
  label_invisible,
  port_range,
  password_chars,
  whitelist_address,
  whitelist_domain,
  whitelist_public_suffix,
  whitelist_empty,
  zone_domain,
  name_too_long,
  name_chars,
  name_invisible,
  name_zone_empty,
  source_id,
  poll_minimum,
  language_code,
  autostart_not_restored,
  account_id_twice,
  domain_invalid,
  public_suffix,
  sender_address,
  learned_values,
  learned_shared_domain,
  model_id,
  account_not_found,
  source_not_found,
  source_unknown,
  whitelist_not_found,
  mail_not_found,
  attachment_not_found,
  source_kind_unknown,
  invalid_args,  // {0} the key, {1} the command; the reader's reason as the cause
  account_gone,

  // The model engine and downloads
  no_model_loaded,
  model_engine_mismatch,
  model_load_failed,
  download_not_gguf,
  download_wrong_size,
  download_https_only,  // {0} the address
  download_failed,           // {0} the address; the transfer's reason as the cause
  download_http_status,      // {0} the HTTP status, {1} its reason phrase
  download_create_failed,    // {0} the partial file; the system's reason as the cause
  download_write_failed,     // the system's reason as the cause
  download_read_failed,      // the transfer's reason as the cause
  download_dir_failed,       // {0} the models folder; the system's reason as the cause
  download_finish_failed,    // the system's reason as the cause
  download_rename_failed,    // {0} the partial file, {1} the model file; the system's reason as the cause
  download_running,          // {0} the model id: a download of it is under way
  model_unknown,             // {0} the id: no catalogue model
  model_not_found,           // neither downloaded nor a local file
  model_load_aborted,        // the load ended without a result
  model_answer_no_json,      // the model's output holds no JSON object
  model_answer_unparsable,   // the JSON reader's reason as the cause
  model_answer_category,     // {0} the category the model named
  engine_mode_unknown,       // {0} the mode asked for
  engine_mode_forbids_server,
  engine_mode_forbids_embedded,
  no_gpu_build,
  no_data_dir,               // the engine has no folders (no engine services set up)
  no_profile_dir,
  app_data_dir_unknown,      // the system's reason as the cause
  lemonade_backend_unknown,            // {0} the name asked for
  lemonade_backend_update_required,    // {0} the back-end's label: the page offers its update
  lemonade_backend_not_offered,        // {0} the label: this server version does not know it
  lemonade_backend_unusable,           // {0} the label, {1} its state and the server's message
  lemonade_not_local,
  lemonade_not_running,
  lemonade_unreachable,                // the transfer's reason as the cause, when there is one
  version_query_not_allowed,
  reply_too_large,                     // {0} the limit in MiB
  reply_not_json,
  libcurl_missing,
  lemonade_reply_unreadable,           // the reader's reason as the cause
  lemonade_health_unreadable,          // the reader's reason as the cause
  lemonade_health_failed,              // the HTTP status as the cause
  lemonade_models_unreadable,          // the reader's reason as the cause
  lemonade_reply_no_text,
  lemonade_http_status,                // {0} the HTTP status, {1} its reason phrase
  lemonade_load_failed,                // the server's status and message as the cause
  lemonade_pull_failed,                // the same
  lemonade_install_failed,             // the same
  lemonade_request_failed,             // the same
  lemonade_stream_broken,              // the reason as the cause
  lemonade_download_error,             // {0} what the server reported
  model_file_load_failed,              // {0} the model file; llama.cpp's reason as the cause
  model_context_failed,
  model_tokenize_failed,               // the reason as the cause
  model_decode_failed,                 // llama.cpp's return value as the cause
  model_piece_failed,                  // the token as the cause
  model_prompt_too_long,               // {0} prompt and answer tokens, {1} the context's size
  model_generation_stopped,
  // Causes of the engine's and the downloads' failures, in the program's own words
  model_return_value,  // {0} llama.cpp's return value
  model_token,  // {0} the token
  prompt_has_nul,
  prompt_too_large,
  prompt_too_many_tokens,
  prompt_no_tokens,
  stream_cancelled,
  stream_event_too_long,
  download_size_seen,  // {0} the bytes received, {1} the expected MiB
  no_bytes_written,

  // Backup files
  // An encrypted file's faults ({0}: the version found, the shortest length).
  encrypted_not_encrypted,
  encrypted_unsupported_version,
  encrypted_truncated,
  encrypted_authentication_failed,
  encrypted_passphrase_too_short,
  encrypted_invalid_kdf_params,
  encrypted_encryption_failed,
  encrypted_kdf_too_costly,
  backup_passphrase_too_short,
  backup_wrong_passphrase,
  backup_unsupported_version,
  backup_kdf_too_costly,
  backup_corrupt,
  backup_not_a_backup,
  backup_changed,
  backup_verify_failed,
  backup_passphrase_required,
  backup_encrypt_failed,
  backup_check_unreadable,
  backup_check_stopped,
  backup_write_failed,
  backup_too_big,
  backup_encrypt_stopped,
  backup_unreadable,
  backup_decrypt_stopped,
  backup_path_not_saved,
  backup_path_not_removed,
  documents_dir_unknown,
  backup_dir_not_made,

  // The user's mail program
  no_mail_program,           // none is set up for mailto links
  mail_program_no_command,   // {0} the program's name
  mail_program_not_started,  // {0} the program's name; the system's reason as the cause
  mail_program_start_failed,
  not_mailto,

  // The program's own instance
  instance_locked,  // another running instance holds the lock
  instance_socket_path,
  lock_file_unusable,  // the system's reason as the cause

  // Stored files, settings and the key store
  config_dir_unknown,
  dir_not_made,
  config_dir_not_made,
  config_dir_in_use,
  config_not_serialized,
  config_not_written,
  config_unreadable,
  config_invalid,
  file_not_replaced,
  file_not_written,
  file_not_queried,
  file_not_read,
  file_held,
  check_read_failed,
  data_not_serialized,
  data_key_unavailable,
  file_unreadable,
  invalid_json,
  toml_number_too_big,
  toml_text_not_utf8,
  not_regular_file,
  file_too_big,
  file_grew,
  no_home,
  dir_is_link,
  dir_foreign,
  crash_dumps_not_off,
  key_store_failed,
  data_key_damaged,
  data_key_length,
  data_key_unread,
  data_key_not_stored,
  credential_not_found,
  secret_unreadable,
  entry_locked,
  entry_not_stored,
  entry_not_deleted,
  keyring_search_failed,
  keyring_locked,
  secret_service_unreachable,

  // The desktop: window, tray, autostart, files and programs
  autostart_key,
  autostart_not_written,
  autostart_not_removed,
  autostart_not_switched,
  no_settings_program,
  exec_unreadable,
  exec_no_program,
  desktop_settings_failed,
  // An outside request's faults (the update check, a download).
  outside_setup_failed,
  outside_https_only,
  outside_too_large,
  outside_stopped,
  outside_timed_out,
  outside_transfer_failed,
  open_address_failed,
  address_not_allowed,  // {0} the address; outside what the window may open
  program_not_started,
  no_program,
  tray_image_failed,
  tray_icon_failed,
  window_failed,

  // Commands and background work
  pool_full,
  pool_stopped,
  unknown_error,
  command_failed,
  command_not_started,
  unknown_argument_type,
  not_available,
  blocklist_test_stopped,
  regex_invalid,  // {0} the engine's reason, {1} the offset
  attachment_not_saved,

  // Updates
  invalid_interval,
  no_update,
  update_manifest_invalid,
  update_key_invalid,
  update_signature_invalid,
  update_signature_unchecked,
  update_foreign_key,
  update_file_unreadable,
  update_signature_other_version,
  update_server_address,
  update_program_path,
  update_server_status,
  update_server_unreachable,
  update_server_failed,  // the transfer's reason as the cause
  update_not_saved,
  update_not_installed,
  update_download_stopped,
  update_no_restart_in_test,
  update_restart_failed,
  updates_not_set_up,  // the last code: kErrorTexts' size
};

// One row of the table: the code, its name on the page's side, and its German
// text, whose "{N}" are the error's values (from 0).
struct ErrorText {
  ErrorCode code;
  std::string_view id;
  std::string_view german;
};

// Every code but `unspecified`, in the order of the enum.
extern const std::array<ErrorText, static_cast<std::size_t>(ErrorCode::updates_not_set_up)> kErrorTexts;

// The row of `code`; null for `unspecified`.
const ErrorText* error_text_of(ErrorCode code);

// One link of an error's chain of causes: a coded error's code and values, or
// (unspecified) a text as it came; `text` is this link's German words alone.
struct ErrorLink {
  ErrorCode code = ErrorCode::unspecified;
  std::vector<std::string> values;
  std::string text;
  bool operator==(const ErrorLink&) const = default;
};

struct Error {
  std::string message;  // the whole German text: the code's text with its values, then each cause after ": "
  ErrorCode code = ErrorCode::unspecified;
  std::vector<std::string> values;  // the values of the code's text
  std::string cause;                // what follows the code's text after ": ", as it came; empty without one
  std::vector<ErrorLink> causes;    // the same, link by link, so that each renders in the reader's language

  Error() = default;
  // A text of its own, with no code.
  explicit Error(std::string text) : message(std::move(text)) {}
  // The code's German text filled with `values`.
  explicit Error(ErrorCode code, std::vector<std::string> values = {});

  // "IMAP-Login fehlgeschlagen" + "Zeitüberschreitung" -> "IMAP-Login fehlgeschlagen: Zeitüberschreitung"
  [[nodiscard]] Error with_cause(std::string_view more) const;
  // The inner error with its code, values and own causes as the next links;
  // the German text reads as with_cause(inner.message).
  [[nodiscard]] Error with_cause(const Error& inner) const;
  // The code's text with its values, without the causes.
  [[nodiscard]] std::string head() const;
  bool operator==(const Error&) const = default;
};

// The program's own German words without a code, as a helper describes a
// fault for a log line or a test. An error takes none of them: its text is its
// code's, which the page words in its language, so Error, fail and with_cause
// have no form that takes this type, and scripts/uncoded-errors lists every
// `.words` handed to one of them. A helper with a code gives an Error instead.
struct OwnWords {
  std::string words;
  friend bool operator==(const OwnWords& a, std::string_view b) { return a.words == b; }
  friend std::ostream& operator<<(std::ostream& out, const OwnWords& w) { return out << w.words; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(ErrorCode code, std::vector<std::string> values = {}) {
  return std::unexpected(Error(code, std::move(values)));
}

// The error as the page receives it: {"code", "values", "cause", "message", "causes"},
// `code` null when unspecified. Compact JSON text.
std::string error_json(const Error& error);

}  // namespace bjw
