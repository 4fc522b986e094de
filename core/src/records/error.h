#pragma once
// The error value of every fallible operation: a code, the values of its text,
// and the German text for logs and stored lists, to which a cause can be
// appended after ": ". Callers decide on the code (never on the words); the
// page renders the code in the reader's language from its own table, which a
// test holds to kErrorTexts.
//
//   fail(ErrorCode::account_not_found)
//   Error(ErrorCode::download_failed, {url}).with_cause(text)  -> "Download von … fehlgeschlagen: text"
//   fail("Konnte x nicht anlegen")  // unspecified: a text of its own, shown as it stands
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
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
  pop3_ids_unclear,
  pop3_ids_unclear_unreadable,  // the same, and {0} mails to be keyed whose header blocks were past the read caps
  pop3_unclear_mail,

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
  model_id,
  account_not_found,
  source_not_found,
  source_unknown,
  whitelist_not_found,
  mail_not_found,
  attachment_not_found,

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

  // Backup files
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

  // The user's mail program
  no_mail_program,           // none is set up for mailto links
  mail_program_no_command,   // {0} the program's name
  mail_program_not_started,  // {0} the program's name; the system's reason as the cause

  // The program's own instance
  instance_locked,  // another running instance holds the lock

  // Updates
  invalid_interval,
  no_update,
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

struct Error {
  std::string message;  // the whole German text: the code's text with its values, then each cause after ": "
  ErrorCode code = ErrorCode::unspecified;
  std::vector<std::string> values;  // the values of the code's text
  std::string cause;                // what follows the code's text after ": ", as it came; empty without one

  Error() = default;
  // A text of its own, with no code.
  explicit Error(std::string text) : message(std::move(text)) {}
  // The code's German text filled with `values`.
  explicit Error(ErrorCode code, std::vector<std::string> values = {});

  // "IMAP-Login fehlgeschlagen" + "Zeitüberschreitung" -> "IMAP-Login fehlgeschlagen: Zeitüberschreitung"
  [[nodiscard]] Error with_cause(std::string_view more) const {
    Error out = *this;
    out.message += ": ";
    out.message += more;
    if (!out.cause.empty()) out.cause += ": ";
    out.cause += more;
    return out;
  }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(ErrorCode code, std::vector<std::string> values = {}) {
  return std::unexpected(Error(code, std::move(values)));
}

// The error as the page receives it: {"code", "values", "cause", "message"},
// `code` null when unspecified. Compact JSON text.
std::string error_json(const Error& error);

}  // namespace bjw
