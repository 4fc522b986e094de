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
    {C::message_renumbered, "message_renumbered",
     "Mail {0}: Der Posteingang wurde auf dem Server neu nummeriert, die Nummer gehört nun vielleicht einer anderen "
     "Mail. Der nächste Abruf ordnet die Mail wieder zu."},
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
    {C::pop3_own_session_held_try_later, "pop3_own_session_held_try_later",
     "Der POP3-Server haelt noch die letzte, abgebrochene Sitzung dieses Programms fest; bitte in einigen Minuten "
     "erneut versuchen"},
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
    {C::mail_stopped, "mail_stopped", "Vorgang abgebrochen"},
    {C::connect_failed, "connect_failed", "Verbindung zu {0}:{1} fehlgeschlagen"},
    {C::connect_timeout, "connect_timeout", "Zeitueberschreitung beim Verbinden zu {0}:{1} (VPN/Netzwerk pruefen)"},
    {C::tls_timeout, "tls_timeout", "Zeitueberschreitung beim TLS-Handshake mit dem {0}-Server"},
    {C::tls_failed, "tls_failed", "TLS-Handshake mit dem {0}-Server fehlgeschlagen"},
    {C::imap_login_timeout, "imap_login_timeout", "Zeitueberschreitung beim IMAP-Login"},
    {C::imap_login_failed, "imap_login_failed", "IMAP-Login fehlgeschlagen"},
    {C::imap_server_is_pop3, "imap_server_is_pop3", "Der Server antwortet mit POP3, nicht mit IMAP"},
    {C::pop3_server_is_imap, "pop3_server_is_imap", "Der Server antwortet mit IMAP, nicht mit POP3"},
    {C::imap_select_failed, "imap_select_failed", "INBOX konnte nicht ausgewaehlt werden"},
    {C::imap_no_response, "imap_no_response", "no response: {0}"},
    {C::imap_bad_response, "imap_bad_response", "bad response: {0}"},
    {C::imap_io, "imap_io", "io: {0}"},
    {C::imap_connection_lost, "imap_connection_lost", "connection lost"},
    {C::imap_parse, "imap_parse", "parse: {0}"},
    {C::imap_validate, "imap_validate", "validate: {0}"},
    {C::imap_timeout, "imap_timeout", "Zeitueberschreitung: keine Antwort vom IMAP-Server"},
    {C::imap_logout_failed, "imap_logout_failed", "IMAP-Logout fehlgeschlagen"},
    {C::imap_stream_failed, "imap_stream_failed", "Lesen des Nachrichten-Streams fehlgeschlagen"},
    {C::imap_metadata_failed, "imap_metadata_failed", "Leichter Abruf der Nachrichten-Metadaten fehlgeschlagen"},
    {C::imap_search_all_failed, "imap_search_all_failed", "Suche nach allen Nachrichten fehlgeschlagen"},
    {C::imap_search_existing_failed, "imap_search_existing_failed",
     "Suche nach vorhandenen Nachrichten fehlgeschlagen"},
    {C::imap_search_failed, "imap_search_failed", "Suche auf dem Mailserver fehlgeschlagen"},
    {C::full_fetch_failed, "full_fetch_failed", "Abruf der vollstaendigen Mail fehlgeschlagen"},
    {C::full_fetch_impossible, "full_fetch_impossible", "Abruf der vollstaendigen Mail nicht moeglich"},
    {C::mail_no_content, "mail_no_content", "Mail {0} enthielt keinen abrufbaren Inhalt"},
    {C::imap_mail_unparsable, "imap_mail_unparsable", "Mail {0} konnte nicht vollstaendig geladen/geparst werden"},
    {C::pop3_mail_unparsable, "pop3_mail_unparsable", "Mail {0} konnte nicht geparst werden"},
    {C::imap_uid_invalid, "imap_uid_invalid", "Ungueltige IMAP-UID"},
    {C::imap_uid_invalid_named, "imap_uid_invalid_named", "Ungültige IMAP-UID: {0}"},
    {C::imap_probe_failed, "imap_probe_failed", "Pruefen der Mail auf dem Server fehlgeschlagen"},
    {C::imap_flag_failed, "imap_flag_failed", "Markieren als geloescht fehlgeschlagen"},
    {C::imap_store_answer_failed, "imap_store_answer_failed", "Lesen der STORE-Antwort fehlgeschlagen"},
    {C::imap_uid_expunge_answer_failed, "imap_uid_expunge_answer_failed",
     "Lesen der UID-EXPUNGE-Antwort fehlgeschlagen"},
    {C::imap_flagged_search_failed, "imap_flagged_search_failed", "Suche nach markierten Mails fehlgeschlagen"},
    {C::imap_expunge_failed, "imap_expunge_failed", "EXPUNGE fehlgeschlagen"},
    {C::imap_expunge_answer_failed, "imap_expunge_answer_failed", "Lesen der EXPUNGE-Antwort fehlgeschlagen"},
    {C::pop3_send_failed, "pop3_send_failed", "Senden des POP3-Kommandos fehlgeschlagen"},
    {C::pop3_send_timeout, "pop3_send_timeout", "Zeitueberschreitung beim Senden des POP3-Kommandos"},
    {C::pop3_command_chars, "pop3_command_chars", "Kommando enthaelt einen Zeilenumbruch oder ein NUL-Zeichen"},
    {C::pop3_closed, "pop3_closed", "Verbindung wurde vom POP3-Server geschlossen"},
    {C::pop3_read_timeout, "pop3_read_timeout", "Zeitueberschreitung: keine Antwort vom POP3-Server"},
    {C::pop3_read_failed, "pop3_read_failed", "Lesen der POP3-Antwort fehlgeschlagen"},
    {C::pop3_answer_too_big, "pop3_answer_too_big", "Antwort des POP3-Servers ist groesser als {0} Bytes"},
    {C::pop3_no_uidl, "pop3_no_uidl",
     "UIDL wird von diesem POP3-Server nicht unterstuetzt - stabile Nachrichtenkennungen nicht verfuegbar"},
    {C::pop3_command_failed, "pop3_command_failed", "{0} fehlgeschlagen"},
    {C::pop3_no_greeting, "pop3_no_greeting", "Kein gültiger POP3-Gruß vom Server erhalten"},
    {C::pop3_user_refused, "pop3_user_refused", "USER wurde vom Server abgelehnt"},
    {C::pop3_pass_refused, "pop3_pass_refused", "PASS wurde vom Server abgelehnt (Zugangsdaten falsch?)"},
    {C::pop3_login_chars, "pop3_login_chars",
     "Benutzername oder Passwort enthaelt einen Zeilenumbruch oder ein NUL-Zeichen"},
    {C::pop3_dele_refused, "pop3_dele_refused", "DELE wurde vom Server abgelehnt"},
    {C::pop3_quit_failed, "pop3_quit_failed",
     "QUIT fehlgeschlagen (Loeschung wurde moeglicherweise nicht uebernommen)"},
    {C::imap_fetch_timeout, "imap_fetch_timeout", "Zeitueberschreitung beim IMAP-Abruf (VPN/Netzwerk pruefen)"},
    {C::scan_timeout, "scan_timeout", "Zeitueberschreitung beim Scan (VPN/Netzwerk pruefen)"},
    {C::imap_sync_timeout, "imap_sync_timeout", "Zeitueberschreitung beim IMAP-Abgleich (VPN/Netzwerk pruefen)"},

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
    {C::learned_shared_domain, "learned_shared_domain",
     "Viele Fremde teilen diese Domain (ein Freemail-Anbieter): sie wird nicht als Ganzes gelernt"},
    {C::model_id, "model_id", "Die Modell-ID ist weder ein Katalogmodell noch eine Modelldatei im Modellordner"},
    {C::account_not_found, "account_not_found", "Konto nicht gefunden"},
    {C::source_not_found, "source_not_found", "Quelle nicht gefunden"},
    {C::source_unknown, "source_unknown", "Unbekannte Quelle."},
    {C::whitelist_not_found, "whitelist_not_found", "Whitelist-Eintrag nicht gefunden"},
    {C::mail_not_found, "mail_not_found", "Mail nicht gefunden"},
    {C::attachment_not_found, "attachment_not_found", "Anhang wurde in der Mail nicht gefunden"},
    {C::source_kind_unknown, "source_kind_unknown", "Unbekannte Quellen-Art '{0}'."},
    {C::invalid_args, "invalid_args", "invalid args `{0}` for command `{1}`"},
    {C::account_gone, "account_gone", "Konto wurde nicht gefunden"},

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
    {C::model_return_value, "model_return_value", "Rueckgabewert {0}"},
    {C::model_token, "model_token", "Token {0}"},
    {C::prompt_has_nul, "prompt_has_nul", "der Prompt enthaelt ein NUL-Zeichen"},
    {C::prompt_too_large, "prompt_too_large", "der Prompt ist zu lang"},
    {C::prompt_too_many_tokens, "prompt_too_many_tokens", "zu viele Tokens"},
    {C::prompt_no_tokens, "prompt_no_tokens", "der Prompt ergab keine Tokens"},
    {C::stream_cancelled, "stream_cancelled", "abgebrochen"},
    {C::stream_event_too_long, "stream_event_too_long", "Ereignis länger als 1 MiB"},
    {C::download_size_seen, "download_size_seen", "{0} Bytes statt etwa {1} MiB"},
    {C::no_bytes_written, "no_bytes_written", "keine Bytes geschrieben"},

    {C::encrypted_not_encrypted, "encrypted_not_encrypted", "Datei ist kein verschluesseltes BrenviaJunkwarden-Backup"},
    {C::encrypted_unsupported_version, "encrypted_unsupported_version", "Backup-Format Version {0} wird von dieser App-Version nicht unterstuetzt"},
    {C::encrypted_truncated, "encrypted_truncated", "Datei ist abgeschnitten oder beschaedigt"},
    {C::encrypted_authentication_failed, "encrypted_authentication_failed", "Passphrase falsch oder Datei veraendert"},
    {C::encrypted_passphrase_too_short, "encrypted_passphrase_too_short", "Die Passphrase muss mindestens {0} Zeichen lang sein"},
    {C::encrypted_invalid_kdf_params, "encrypted_invalid_kdf_params", "Ungueltige Schluesselableitungs-Parameter in der Datei"},
    {C::encrypted_encryption_failed, "encrypted_encryption_failed", "Verschluesselung fehlgeschlagen"},
    {C::encrypted_kdf_too_costly, "encrypted_kdf_too_costly", "Die Schluesselableitung der Datei ist zu aufwendig"},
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
    {C::backup_check_unreadable, "backup_check_unreadable", "Backup-Datei konnte nicht kontrolliert werden"},
    {C::backup_check_stopped, "backup_check_stopped", "Kontrolle abgebrochen"},
    {C::backup_write_failed, "backup_write_failed", "Backup-Datei konnte nicht geschrieben werden"},
    {C::backup_too_big, "backup_too_big", "Backup waere groesser als {0} Bytes"},
    {C::backup_encrypt_stopped, "backup_encrypt_stopped", "Verschluesselung abgebrochen"},
    {C::backup_unreadable, "backup_unreadable", "Backup-Datei konnte nicht gelesen werden"},
    {C::backup_decrypt_stopped, "backup_decrypt_stopped", "Entschluesselung abgebrochen"},
    {C::backup_path_not_saved, "backup_path_not_saved", "Backup-Pfad konnte nicht gespeichert werden"},
    {C::backup_path_not_removed, "backup_path_not_removed", "Gemerkter Backup-Pfad konnte nicht entfernt werden"},
    {C::documents_dir_unknown, "documents_dir_unknown", "Dokumente-Ordner konnte nicht ermittelt werden"},
    {C::backup_dir_not_made, "backup_dir_not_made", "Backup-Ordner konnte nicht angelegt werden"},

    {C::no_mail_program, "no_mail_program", "Kein Standard-Mail-Programm fuer mailto-Links eingerichtet"},
    {C::mail_program_no_command, "mail_program_no_command", "Kein Start-Befehl fuer Mail-Programm '{0}' gefunden"},
    {C::mail_program_not_started, "mail_program_not_started", "Mail-Programm '{0}' konnte nicht gestartet werden"},
    {C::mail_program_start_failed, "mail_program_start_failed", "Mail-Programm konnte nicht gestartet werden"},
    {C::not_mailto, "not_mailto", "kein mailto-Link"},

    {C::instance_locked, "instance_locked", "von einem anderen laufenden Programm gesperrt"},
    {C::instance_socket_path, "instance_socket_path", "Pfad des Instanz-Sockets zu lang"},
    {C::lock_file_unusable, "lock_file_unusable", "Sperrdatei nicht nutzbar"},

    {C::config_dir_unknown, "config_dir_unknown", "App-Konfigurationsverzeichnis konnte nicht ermittelt werden"},
    {C::dir_not_made, "dir_not_made", "Verzeichnis {0} konnte nicht angelegt werden"},
    {C::config_dir_not_made, "config_dir_not_made", "Konnte Verzeichnis {0} nicht anlegen"},
    {C::config_dir_in_use, "config_dir_in_use", "Konfigurationsverzeichnis {0} ist in Benutzung"},
    {C::config_not_serialized, "config_not_serialized", "Konfiguration konnte nicht serialisiert werden"},
    {C::config_not_written, "config_not_written", "Konfigurationsdatei {0} konnte nicht geschrieben werden"},
    {C::config_unreadable, "config_unreadable", "Konfigurationsdatei {0} konnte nicht gelesen werden"},
    {C::config_invalid, "config_invalid", "Konfigurationsdatei {0} ist ungueltig"},
    {C::file_not_replaced, "file_not_replaced", "Datei {0} konnte nicht ersetzt werden"},
    {C::file_not_written, "file_not_written", "Datei {0} konnte nicht geschrieben werden"},
    {C::file_not_queried, "file_not_queried", "Datei {0} konnte nicht abgefragt werden"},
    {C::file_not_read, "file_not_read", "Datei {0} konnte nicht gelesen werden"},
    {C::file_held, "file_held", "Datei {0} wird nicht ueberschrieben, da sie beim Start nicht gelesen werden konnte"},
    {C::check_read_failed, "check_read_failed", "Kontrolllesen der verschluesselten Datei fehlgeschlagen"},
    {C::data_not_serialized, "data_not_serialized", "Daten konnten nicht serialisiert werden"},
    {C::data_key_unavailable, "data_key_unavailable", "Datenschluessel nicht verfuegbar"},
    {C::file_unreadable, "file_unreadable", "Datei nicht lesbar"},
    {C::invalid_json, "invalid_json", "Inhalt ist kein gueltiges JSON"},
    {C::toml_number_too_big, "toml_number_too_big", "Zahl {0} in `{1}` ist für TOML zu groß"},
    {C::toml_text_not_utf8, "toml_text_not_utf8", "Text in `{0}` ist kein gültiges UTF-8"},
    {C::not_regular_file, "not_regular_file", "Keine regulaere Datei"},
    {C::file_too_big, "file_too_big", "Datei ist zu gross: {0} Bytes, hoechstens {1}"},
    {C::file_grew, "file_grew", "Datei ist zu gross: mehr als {0} Bytes"},
    {C::no_home, "no_home", "kein Benutzerverzeichnis bekannt"},
    {C::dir_is_link, "dir_is_link", "Verzeichnis ist ein symbolischer Link, es wird nicht verwendet"},
    {C::dir_foreign, "dir_foreign", "Verzeichnis gehoert einem anderen Benutzer (uid {0}), es wird nicht verwendet"},
    {C::crash_dumps_not_off, "crash_dumps_not_off", "Speicherabbilder konnten nicht abgeschaltet werden"},
    {C::key_store_failed, "key_store_failed", "Zugriff auf den OS-Credential-Store fehlgeschlagen"},
    {C::data_key_damaged, "data_key_damaged", "Datenschluessel im Credential-Store ist beschaedigt"},
    {C::data_key_length, "data_key_length", "Datenschluessel im Credential-Store hat eine ungueltige Laenge"},
    {C::data_key_unread, "data_key_unread", "Datenschluessel konnte nicht gelesen werden"},
    {C::data_key_not_stored, "data_key_not_stored",
     "Datenschluessel konnte nicht im Credential-Store gespeichert werden"},
    {C::credential_not_found, "credential_not_found", "Eintrag nicht gefunden"},
    {C::secret_unreadable, "secret_unreadable", "Geheimnis nicht lesbar"},
    {C::entry_locked, "entry_locked", "Eintrag ist gesperrt"},
    {C::entry_not_stored, "entry_not_stored", "Eintrag nicht speicherbar"},
    {C::entry_not_deleted, "entry_not_deleted", "Eintrag nicht loeschbar"},
    {C::keyring_search_failed, "keyring_search_failed", "Suche im Schluesselbund fehlgeschlagen"},
    {C::keyring_locked, "keyring_locked", "Schluesselbund ist gesperrt"},
    {C::secret_service_unreachable, "secret_service_unreachable", "Secret Service nicht erreichbar"},

    {C::autostart_key, "autostart_key", "Run-Schluessel konnte nicht geoeffnet werden"},
    {C::autostart_not_written, "autostart_not_written", "Autostart-Eintrag konnte nicht geschrieben werden"},
    {C::autostart_not_removed, "autostart_not_removed", "Autostart-Eintrag konnte nicht entfernt werden"},
    {C::autostart_not_switched, "autostart_not_switched", "Autostart konnte nicht umgeschaltet werden"},
    {C::no_settings_program, "no_settings_program", "kein Einstellungsprogramm der Arbeitsumgebung installiert"},
    {C::exec_unreadable, "exec_unreadable", "Exec-Zeile von {0} ist nicht lesbar"},
    {C::exec_no_program, "exec_no_program", "Exec-Zeile von {0} nennt kein Programm"},
    {C::desktop_settings_failed, "desktop_settings_failed", "Desktop-Einstellungen konnten nicht geoeffnet werden"},
    {C::outside_setup_failed, "outside_setup_failed", "Verbindung konnte nicht vorbereitet werden"},
    {C::outside_https_only, "outside_https_only", "nur HTTPS-Adressen sind erlaubt"},
    {C::outside_too_large, "outside_too_large", "Antwort ist zu groß"},
    {C::outside_stopped, "outside_stopped", "Übertragung abgebrochen"},
    {C::outside_timed_out, "outside_timed_out", "Zeitüberschreitung"},
    {C::outside_transfer_failed, "outside_transfer_failed", "Übertragung fehlgeschlagen"},
    {C::open_address_failed, "open_address_failed", "Adresse konnte nicht geoeffnet werden"},
    {C::address_not_allowed, "address_not_allowed", "Adresse nicht erlaubt: {0}"},
    {C::program_not_started, "program_not_started", "Programm konnte nicht gestartet werden"},
    {C::no_program, "no_program", "kein Programm"},
    {C::tray_image_failed, "tray_image_failed", "Tray-Bild konnte nicht geschrieben werden"},
    {C::tray_icon_failed, "tray_icon_failed", "Tray-Symbol konnte nicht erstellt werden"},
    {C::window_failed, "window_failed", "Hauptfenster 'main' konnte nicht erstellt werden"},

    {C::pool_full, "pool_full", "Zu viele Hintergrundaufgaben in der Warteschlange"},
    {C::pool_stopped, "pool_stopped", "Hintergrundaufgaben werden nicht mehr angenommen"},
    {C::unknown_error, "unknown_error", "unbekannter Fehler"},
    {C::command_failed, "command_failed", "Befehl {0} ist fehlgeschlagen"},
    {C::command_not_started, "command_not_started", "Befehl {0} konnte nicht gestartet werden"},
    {C::unknown_argument_type, "unknown_argument_type", "unknown argument type"},
    {C::not_available, "not_available", "Diese Funktion ist in dieser Version noch nicht verfügbar"},
    {C::blocklist_test_stopped, "blocklist_test_stopped", "Test abgebrochen"},
    {C::regex_invalid, "regex_invalid", "Regex kompiliert nicht: {0} (Position {1})"},
    {C::attachment_not_saved, "attachment_not_saved", "Anhang konnte nicht gespeichert werden"},

    {C::invalid_interval, "invalid_interval", "Unbekanntes Update-Intervall; erlaubt sind daily, weekly und monthly"},
    {C::no_update, "no_update", "Es gibt keine neuere Version"},
    {C::update_manifest_invalid, "update_manifest_invalid", "Update-Manifest ist ungültig"},
    {C::update_key_invalid, "update_key_invalid", "Öffentlicher Update-Schlüssel ist ungültig"},
    {C::update_signature_invalid, "update_signature_invalid", "Update-Signatur ist ungültig"},
    {C::update_signature_unchecked, "update_signature_unchecked", "Update-Signatur konnte nicht geprüft werden"},
    {C::update_foreign_key, "update_foreign_key", "Update ist mit einem fremden Schlüssel signiert"},
    {C::update_file_unreadable, "update_file_unreadable", "Update-Datei konnte nicht gelesen werden"},
    {C::update_signature_other_version, "update_signature_other_version",
     "Update-Signatur gehört nicht zu dieser Version"},
    {C::update_server_address, "update_server_address", "Die Adresse des Update-Servers ist ungültig"},
    {C::update_program_path, "update_program_path", "Der Pfad des laufenden Programms ist unbekannt"},
    {C::update_server_status, "update_server_status", "Update-Server antwortet mit Status {0}"},
    {C::update_server_unreachable, "update_server_unreachable", "Update-Server nicht erreichbar"},
    {C::update_server_failed, "update_server_failed", "Update-Server"},
    {C::update_not_saved, "update_not_saved", "Update konnte nicht gespeichert werden"},
    {C::update_not_installed, "update_not_installed", "Update konnte nicht installiert werden"},
    {C::update_download_stopped, "update_download_stopped", "Download abgebrochen"},
    {C::update_no_restart_in_test, "update_no_restart_in_test", "Neustart im Test nicht moeglich"},
    {C::update_restart_failed, "update_restart_failed", "Neustart nach dem Update fehlgeschlagen"},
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

Error Error::with_cause(std::string_view more) const {
  Error out = *this;
  out.message += ": ";
  out.message += more;
  if (!out.cause.empty()) out.cause += ": ";
  out.cause += more;
  out.causes.push_back(ErrorLink{.code = ErrorCode::unspecified, .values = {}, .text = std::string(more)});
  return out;
}

Error Error::with_cause(const Error& inner) const {
  Error out = with_cause(std::string_view(inner.message));
  out.causes.back() = ErrorLink{.code = inner.code, .values = inner.values, .text = inner.head()};
  out.causes.insert(out.causes.end(), inner.causes.begin(), inner.causes.end());
  return out;
}

std::string Error::head() const {
  if (cause.empty() || message.size() < cause.size() + 2) return message;
  return message.substr(0, message.size() - cause.size() - 2);
}

ErrorDto error_dto(const Error& error) {
  const ErrorText* row = error_text_of(error.code);
  ErrorDto out;
  if (row != nullptr) out.code = std::string(row->id);
  out.values = error.values;
  out.cause = error.cause;
  for (const ErrorLink& link : error.causes) {
    ErrorLinkDto& dto = out.causes.emplace_back();
    if (const ErrorText* inner = error_text_of(link.code)) dto.code = std::string(inner->id);
    dto.values = link.values;
    dto.text = link.text;
  }
  out.message = error.message;
  return out;
}

std::string error_json(const Error& error) { return to_json(error_dto(error)); }

}  // namespace bjw
