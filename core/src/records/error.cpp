// The one table of error texts, and the error's rendering.
#include "records/error.h"

#include "records/command_results.h"

namespace bjw {

namespace {
using C = ErrorCode;
}  // namespace

const std::array<ErrorText, static_cast<std::size_t>(ErrorCode::updates_not_set_up)> kErrorTexts = {{
    {C::message_gone, "message_gone", "Mail ist auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)"},
    {C::message_gone_uid, "message_gone_uid",
     "Mail {0} ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)"},
    {C::message_left_flagged, "message_left_flagged",
     "Die Mail ist auf dem Server zum Löschen markiert, aber noch nicht entfernt: Dieser Server kann markierte Mails "
     "nur alle zusammen entfernen, und ein anderes Programm hat weitere Mails zum Löschen markiert. Sie verschwindet, "
     "sobald ein Mailprogramm den Posteingang bereinigt."},
    {C::pop3_answer, "pop3_answer", "POP3-Server meldet Fehler"},
    {C::pop3_answer_in_use, "pop3_answer_in_use", "POP3-Server meldet Fehler"},
    {C::pop3_answer_sys_temp, "pop3_answer_sys_temp", "POP3-Server meldet Fehler"},
    {C::pop3_answer_sys_perm, "pop3_answer_sys_perm", "POP3-Server meldet Fehler"},
    {C::pop3_answer_auth, "pop3_answer_auth", "POP3-Server meldet Fehler"},
    {C::pop3_in_use, "pop3_in_use", "Postfach wird gerade von einem anderen Programm benutzt"},
    {C::pop3_busy, "pop3_busy", "POP3-Server ist voruebergehend ausgelastet"},
    {C::pop3_system_failure, "pop3_system_failure",
     "POP3-Server meldet einen dauerhaften Fehler (Betreiber des Servers fragen)"},
    {C::pop3_own_session_held, "pop3_own_session_held",
     "Der POP3-Server haelt noch die letzte, abgebrochene Sitzung dieses Programms fest; die naechste Pruefung "
     "versucht es erneut"},
    {C::pop3_ids_unclear, "pop3_ids_unclear",
     "Der POP3-Server gibt Mails keine oder doppelte Kennungen (UIDL); das Programm unterscheidet sie selbst nach "
     "ihren Kopfzeilen"},
    {C::pop3_ids_unclear_unreadable, "pop3_ids_unclear_unreadable",
     "Der POP3-Server gibt Mails keine oder doppelte Kennungen (UIDL); das Programm unterscheidet sie selbst nach "
     "ihren Kopfzeilen. {0} Mail(s) ohne eindeutige Kennung haben Kopfzeilen ueber den Lesegrenzen und werden nicht "
     "bewertet"},
    {C::pop3_unclear_mail, "pop3_unclear_mail",
     "Die Mail ist auf dem POP3-Server nicht sicher von einer anderen zu unterscheiden und wird dort nicht geoeffnet "
     "oder geloescht"},

    {C::password_again, "password_again",
     "Nach einer Änderung von Protokoll, Host, Port oder Benutzername muss das Passwort neu eingegeben werden"},
    {C::host_empty, "host_empty", "Der Host darf nicht leer sein"},
    {C::host_too_long, "host_too_long", "Der Host darf höchstens 253 Bytes lang sein"},
    {C::host_chars, "host_chars", "Der Host darf keine Leer- oder Steuerzeichen enthalten"},
    {C::user_too_long, "user_too_long", "Der Benutzername darf höchstens 320 Bytes lang sein"},
    {C::user_chars, "user_chars", "Der Benutzername darf keine Steuerzeichen enthalten"},
    {C::user_invisible, "user_invisible", "Der Benutzername braucht mindestens ein sichtbares Zeichen"},
    {C::label_too_long, "label_too_long", "Das Label darf höchstens 200 Zeichen lang sein"},
    {C::label_chars, "label_chars", "Das Label darf keine Steuerzeichen enthalten"},
    {C::label_invisible, "label_invisible", "Das Label braucht mindestens ein sichtbares Zeichen"},
    {C::port_range, "port_range", "Der Port muss zwischen 1 und 65535 liegen"},
    {C::password_chars, "password_chars",
     "Das Passwort darf keine Zeilenumbrüche (CR, LF) und kein NUL-Zeichen enthalten"},
    {C::whitelist_address, "whitelist_address", "Der Whitelist-Eintrag ist keine gültige E-Mail-Adresse"},
    {C::whitelist_domain, "whitelist_domain", "Der Whitelist-Eintrag ist kein gültiger Domainname"},
    {C::whitelist_public_suffix, "whitelist_public_suffix",
     "Der Whitelist-Eintrag ist eine öffentliche Endung, keine eigene Domain"},
    {C::whitelist_empty, "whitelist_empty", "Whitelist-Eintrag darf nicht leer sein"},
    {C::zone_domain, "zone_domain", "Die Zone ist kein gültiger Domainname"},
    {C::name_too_long, "name_too_long", "Der Name darf höchstens 200 Zeichen lang sein"},
    {C::name_chars, "name_chars", "Der Name darf keine Steuerzeichen enthalten"},
    {C::name_invisible, "name_invisible", "Der Name braucht mindestens ein sichtbares Zeichen"},
    {C::name_zone_empty, "name_zone_empty", "Name und Zone/Domain dürfen nicht leer sein."},
    {C::source_id, "source_id", "Die Quellen-ID ist ungültig"},
    {C::poll_minimum, "poll_minimum", "Das Abrufintervall muss mindestens 60 Sekunden betragen"},
    {C::language_code, "language_code", "Unbekannte Sprache; erlaubt sind de, en, fr, es und it"},
    {C::autostart_not_restored, "autostart_not_restored", "Autostart wird beim Wiederherstellen nicht eingeschaltet"},
    {C::account_id_twice, "account_id_twice", "Die Konto-ID steht mehrfach in der Datei"},
    {C::domain_invalid, "domain_invalid", "Die Domain ist kein gültiger Domainname"},
    {C::public_suffix, "public_suffix", "Die Domain ist eine öffentliche Endung, keine eigene Domain"},
    {C::sender_address, "sender_address", "Die Absenderadresse ist keine gültige E-Mail-Adresse"},
    {C::learned_values, "learned_values", "Der Lernlisten-Eintrag enthält Werte, die das Programm nicht schreibt"},
    {C::model_id, "model_id", "Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner"},
    {C::account_not_found, "account_not_found", "Konto nicht gefunden"},
    {C::source_not_found, "source_not_found", "Quelle nicht gefunden"},
    {C::source_unknown, "source_unknown", "Unbekannte Quelle."},
    {C::whitelist_not_found, "whitelist_not_found", "Whitelist-Eintrag nicht gefunden"},
    {C::mail_not_found, "mail_not_found", "Mail nicht gefunden"},
    {C::attachment_not_found, "attachment_not_found", "Anhang wurde in der Mail nicht gefunden"},

    {C::no_model_loaded, "no_model_loaded",
     "Kein KI-Modell geladen – wähle zuerst ein Modell in den Einstellungen (\"KI-Modell (Stufe 2)\")."},
    {C::model_engine_mismatch, "model_engine_mismatch",
     "Das gewählte KI-Modell passt nicht zur eingestellten KI-Engine und wurde deshalb nicht geladen. Wähle das "
     "Modell in den Einstellungen („KI-Modell (Stufe 2)“) einmal neu aus."},
    {C::model_load_failed, "model_load_failed", "Modell konnte nicht geladen werden"},
    {C::download_not_gguf, "download_not_gguf", "Die heruntergeladene Datei ist keine GGUF-Modelldatei"},
    {C::download_wrong_size, "download_wrong_size", "Die Modell-Datei hat nicht die erwartete Größe"},
    {C::download_https_only, "download_https_only", "Download von {0} fehlgeschlagen: nur HTTPS-Adressen sind erlaubt"},
    {C::download_failed, "download_failed", "Download von {0} fehlgeschlagen"},
    {C::download_http_status, "download_http_status", "Download fehlgeschlagen: HTTP {0} {1}"},
    {C::download_create_failed, "download_create_failed", "Konnte {0} nicht anlegen"},
    {C::download_write_failed, "download_write_failed", "Fehler beim Schreiben der Modell-Datei"},
    {C::download_read_failed, "download_read_failed", "Fehler beim Lesen des Download-Streams"},
    {C::download_dir_failed, "download_dir_failed", "Verzeichnis {0} konnte nicht angelegt werden"},
    {C::download_finish_failed, "download_finish_failed", "Fehler beim Abschliessen der Modell-Datei"},
    {C::download_rename_failed, "download_rename_failed", "Konnte {0} nicht nach {1} umbenennen"},
    {C::download_running, "download_running", "Das Modell {0} wird bereits heruntergeladen"},
    {C::model_unknown, "model_unknown", "Unbekanntes Modell: {0}"},
    {C::model_not_found, "model_not_found", "Modell wurde nicht gefunden (weder heruntergeladen noch lokal vorhanden)"},
    {C::model_load_aborted, "model_load_aborted", "Modell-Ladevorgang abgebrochen"},
    {C::model_answer_no_json, "model_answer_no_json", "Keine JSON-Antwort im Modell-Output gefunden"},
    {C::model_answer_unparsable, "model_answer_unparsable", "JSON-Antwort des Modells konnte nicht geparst werden"},
    {C::model_answer_category, "model_answer_category", "Unbekannte Kategorie in Modell-Antwort: {0}"},
    {C::engine_mode_unknown, "engine_mode_unknown", "Unbekannter Engine-Modus: {0}"},
    {C::engine_mode_forbids_server, "engine_mode_forbids_server", "Der Engine-Modus \"Eingebaut\" erlaubt keine Lemonade-Modelle"},
    {C::engine_mode_forbids_embedded, "engine_mode_forbids_embedded", "Der Engine-Modus \"Lemonade\" erlaubt keine Modelle der eingebauten Engine"},
    {C::no_gpu_build, "no_gpu_build", "Diese Installation wurde ohne GPU-Unterstuetzung gebaut"},
    {C::no_data_dir, "no_data_dir", "kein Datenverzeichnis"},
    {C::no_profile_dir, "no_profile_dir", "kein Benutzerverzeichnis"},
    {C::app_data_dir_unknown, "app_data_dir_unknown", "App-Datenverzeichnis konnte nicht ermittelt werden"},
    {C::lemonade_backend_unknown, "lemonade_backend_unknown", "Unbekanntes Lemonade-Backend: {0}"},
    {C::lemonade_backend_update_required, "lemonade_backend_update_required", "Das Lemonade-Backend '{0}' muss erst aktualisiert werden"},
    {C::lemonade_backend_not_offered, "lemonade_backend_not_offered", "Diese Lemonade-Version kennt das Backend '{0}' nicht."},
    {C::lemonade_backend_unusable, "lemonade_backend_unusable", "Das Lemonade-Backend '{0}' ist auf diesem Rechner nicht nutzbar ({1})."},
    {C::lemonade_not_local, "lemonade_not_local", "Aus Datenschutzgründen sind nur lokale Lemonade-Server erlaubt (localhost / 127.0.0.1)."},
    {C::lemonade_not_running, "lemonade_not_running", "Lemonade ist nicht erreichbar - läuft der Lemonade Server?"},
    {C::lemonade_unreachable, "lemonade_unreachable", "Lemonade nicht erreichbar"},
    {C::version_query_not_allowed, "version_query_not_allowed", "Externe Versionsabfrage ist nicht erlaubt."},
    {C::reply_too_large, "reply_too_large", "Antwort größer als {0} MiB"},
    {C::reply_not_json, "reply_not_json", "Antwort ist kein JSON"},
    {C::libcurl_missing, "libcurl_missing", "libcurl nicht verfügbar"},
    {C::lemonade_reply_unreadable, "lemonade_reply_unreadable", "Lemonade-Antwort nicht lesbar"},
    {C::lemonade_health_unreadable, "lemonade_health_unreadable", "Lemonade-Health-Antwort nicht lesbar"},
    {C::lemonade_health_failed, "lemonade_health_failed", "Lemonade-Health-Check fehlgeschlagen"},
    {C::lemonade_models_unreadable, "lemonade_models_unreadable", "Lemonade-Modellliste nicht lesbar"},
    {C::lemonade_reply_no_text, "lemonade_reply_no_text", "Lemonade-Antwort enthaelt keinen Text"},
    {C::lemonade_http_status, "lemonade_http_status", "HTTP-Status {0} {1}"},
    {C::lemonade_load_failed, "lemonade_load_failed", "Modell konnte nicht in Lemonade geladen werden"},
    {C::lemonade_pull_failed, "lemonade_pull_failed", "Modell-Download in Lemonade fehlgeschlagen"},
    {C::lemonade_install_failed, "lemonade_install_failed", "Lemonade-Backend konnte nicht installiert werden"},
    {C::lemonade_request_failed, "lemonade_request_failed", "Lemonade-Anfrage fehlgeschlagen"},
    {C::lemonade_stream_broken, "lemonade_stream_broken", "Lemonade-Download-Stream abgebrochen"},
    {C::lemonade_download_error, "lemonade_download_error", "Lemonade meldet einen Download-Fehler: {0}"},
    {C::model_file_load_failed, "model_file_load_failed", "Modell {0} konnte nicht geladen werden"},
    {C::model_context_failed, "model_context_failed", "llama.cpp-Kontext konnte nicht erzeugt werden"},
    {C::model_tokenize_failed, "model_tokenize_failed", "Prompt konnte nicht tokenisiert werden"},
    {C::model_decode_failed, "model_decode_failed", "llama_decode() fehlgeschlagen"},
    {C::model_piece_failed, "model_piece_failed", "Token konnte nicht dekodiert werden"},
    {C::model_prompt_too_long, "model_prompt_too_long", "Prompt + max. Antwortlaenge ({0} Tokens) uebersteigt den Kontext ({1})"},
    {C::model_generation_stopped, "model_generation_stopped", "Stufe-2-Generierung abgebrochen"},

    {C::backup_passphrase_too_short, "backup_passphrase_too_short", "Die Passphrase muss mindestens 4 Zeichen lang sein."},
    {C::backup_wrong_passphrase, "backup_wrong_passphrase", "Falsche Passphrase oder beschädigte Datei."},
    {C::backup_unsupported_version, "backup_unsupported_version",
     "Dieses Backup stammt aus einer neueren Programmversion. Bitte aktualisiere BrenviaJunkwarden und versuche es "
     "erneut."},
    {C::backup_kdf_too_costly, "backup_kdf_too_costly",
     "Die Backup-Datei verlangt eine ungewöhnlich aufwendige Schlüsselableitung und wird nicht geöffnet. Mit diesem "
     "Programm erstellte Backups sind davon nicht betroffen."},
    {C::backup_corrupt, "backup_corrupt", "Die Backup-Datei ist beschädigt oder unvollständig."},
    {C::backup_not_a_backup, "backup_not_a_backup", "Das ist keine BrenviaJunkwarden-Backup-Datei."},
    {C::backup_changed, "backup_changed",
     "Die Backup-Datei hat sich seit der Rückfrage geändert – es wurde nichts wiederhergestellt. Wähle sie erneut."},
    {C::backup_verify_failed, "backup_verify_failed",
     "Das Backup wurde geschrieben, ließ sich aber nicht wieder öffnen. Bitte versuche es erneut."},
    {C::backup_passphrase_required, "backup_passphrase_required", "Bitte gib die Passphrase ein."},
    {C::backup_encrypt_failed, "backup_encrypt_failed", "Vorgang fehlgeschlagen."},

    {C::no_mail_program, "no_mail_program", "Kein Standard-Mail-Programm fuer mailto-Links eingerichtet"},
    {C::mail_program_no_command, "mail_program_no_command", "Kein Start-Befehl fuer Mail-Programm '{0}' gefunden"},
    {C::mail_program_not_started, "mail_program_not_started", "Mail-Programm '{0}' konnte nicht gestartet werden"},

    {C::instance_locked, "instance_locked", "von einem anderen laufenden Programm gesperrt"},

    {C::invalid_interval, "invalid_interval", "Unbekanntes Update-Intervall; erlaubt sind daily, weekly und monthly"},
    {C::no_update, "no_update", "Es gibt keine neuere Version"},
    {C::updates_not_set_up, "updates_not_set_up", "Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet"},
}};

namespace {

// Fills "{N}" with values[N]; any other brace stays. (The text kit's filler sits
// in a library above the records.)
std::string filled(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      const std::size_t close = pattern.find('}', i);
      if (close != std::string_view::npos && close > i + 1) {
        std::size_t n = 0;
        bool digits = true;
        for (std::size_t j = i + 1; j < close && digits; ++j) {
          digits = pattern[j] >= '0' && pattern[j] <= '9';
          n = n * 10 + static_cast<std::size_t>(pattern[j] - '0');
        }
        if (digits && n < values.size()) {
          out += values[n];
          i = close;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace

const ErrorText* error_text_of(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index == 0 || index > kErrorTexts.size()) return nullptr;
  return &kErrorTexts[index - 1];
}

Error::Error(ErrorCode code, std::vector<std::string> values) : code(code), values(std::move(values)) {
  const ErrorText* row = error_text_of(code);
  if (row != nullptr) message = filled(row->german, this->values);
}

ErrorDto error_dto(const Error& error) {
  const ErrorText* row = error_text_of(error.code);
  ErrorDto out;
  if (row != nullptr) out.code = std::string(row->id);
  out.values = error.values;
  out.cause = error.cause;
  out.message = error.message;
  return out;
}

std::string error_json(const Error& error) { return to_json(error_dto(error)); }

}  // namespace bjw
