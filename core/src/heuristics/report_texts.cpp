#include "heuristics/report_texts.h"

#include <limits>
#include <unordered_map>

#include "text/template.h"

namespace bjw {
namespace {

constexpr std::array<ReportText, kTextCount> kTable = {{
    {TextId::frame_join_semicolon, "frame.join_semicolon", "", {"; ", "; ", "; ", "; ", "; "}, TextKind::Joins},
    {TextId::frame_join_comma, "frame.join_comma", "", {", ", ", ", ", ", ", ", ", "}, TextKind::Joins},
    {TextId::frame_join_slash, "frame.join_slash", "", {" / ", " / ", " / ", " / ", " / "}, TextKind::Joins},
    // {0} a detail or reason, {1} a note added by a later step.
    {TextId::frame_with_note, "frame.with_note", "", {"{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})"}},
    {TextId::frame_with_mark, "frame.with_mark", "", {"{0} [{1}]", "{0} [{1}]", "{0} [{1}]", "{0} [{1}]", "{0} [{1}]"}},
    {TextId::frame_then, "frame.then", "", {"{0} {1}", "{0} {1}", "{0} {1}", "{0} {1}", "{0} {1}"}},
    // {0} a name the mail gives (a threat category), {1} what was found of it.
    {TextId::frame_quoted_name, "frame.quoted_name", "",
     {"\"{0}\": {1}",
      "\"{0}\": {1}",
      "\"{0}\": {1}",
      "\"{0}\": {1}",
      "\"{0}\": {1}"}},
    // A body check on a message whose text is empty.
    {TextId::frame_body_not_loaded, "frame.body_not_loaded", "",
     {"kein Mailtext geladen",
      "no mail body loaded",
      "aucun corps de mail chargé",
      "no se cargó el cuerpo del correo",
      "nessun corpo della mail caricato"}},
    // A body check on a message rated from its headers alone: the scan fetched no text.
    {TextId::frame_body_not_fetched, "frame.body_not_fetched", "",
     {"Mailtext beim Scan nicht abgerufen",
      "mail text not fetched during the scan",
      "texte du mail non récupéré lors de l'analyse",
      "texto del correo no descargado durante el análisis",
      "testo della mail non scaricato durante la scansione"}},
    {TextId::frame_links_not_checked, "frame.links_not_checked", "",
     {"kein Mailtext geladen - Pruefung uebersprungen",
      "no mail text loaded - check skipped",
      "aucun texte de mail chargé - vérification ignorée",
      "no se cargó texto del correo - verificación omitida",
      "nessun testo della mail caricato - controllo saltato"}},
    {TextId::frame_delivery_notification_skipped, "frame.delivery_notification_skipped", "",
     {"automatisierte Zustellbenachrichtigung - Textpruefung übersprungen",
      "automated delivery notification - text check skipped",
      "notification de remise automatisée - vérification du texte ignorée",
      "notificación de entrega automatizada - verificación de texto omitida",
      "notifica di consegna automatizzata - verifica del testo saltata"}},
    // The detail of a check that needs the sender's domain and finds none.
    {TextId::frame_no_sender_domain, "frame.no_sender_domain", "",
     {"keine Absenderadresse mit Domain vorhanden",
      "no sender address with a domain present",
      "aucune adresse d'expéditeur avec domaine présente",
      "no hay dirección de remitente con dominio",
      "nessun indirizzo mittente con dominio presente"}},
    {TextId::attachments_double_extension_reason, "attachments.double_extension_reason", "attachments",
     {"Anhang '{}' verwendet eine doppelte Dateiendung ('.{}.{}') – klassisches Verschleierungsmuster",
      "Attachment '{}' uses a double file extension ('.{}.{}') – a classic obfuscation pattern",
      "La pièce jointe « {} » utilise une double extension de fichier (« .{}.{} ») – un schéma de dissimulation "
      "classique",
      "El archivo adjunto «{}» usa una doble extensión de archivo («.{}.{}») – un patrón de ofuscación clásico",
      "L'allegato '{}' usa una doppia estensione file ('.{}.{}') – uno schema di offuscamento classico"}},
    {TextId::attachments_content_disagrees_reason, "attachments.content_disagrees_reason", "attachments",
     {"Anhang '{}' ist dem Inhalt nach eine '.{}'-Datei, nicht was sein Name sagt",
      "Attachment '{}' is a '.{}' file by its content, not what its name says",
      "La pièce jointe « {} » est d'après son contenu un fichier « .{} », et non ce que dit son nom",
      "El archivo adjunto «{}» es por su contenido un archivo «.{}», no lo que dice su nombre",
      "L'allegato '{}' è dal suo contenuto un file '.{}', non ciò che dice il suo nome"}},
    {TextId::attachments_risky_type_reason, "attachments.risky_type_reason", "attachments",
     {"Anhang '{}' hat riskanten Dateityp '.{}'",
      "Attachment '{}' has a risky file type '.{}'",
      "La pièce jointe « {} » a un type de fichier à risque « .{} »",
      "El archivo adjunto «{}» tiene un tipo de archivo riesgoso «.{}»",
      "L'allegato '{}' ha un tipo di file rischioso '.{}'"}},
    {TextId::attachments_macro_reason, "attachments.macro_reason", "attachments",
     {"Anhang '{}' ist ein makrofähiges Office-Dokument (.{})",
      "Attachment '{}' is a macro-enabled Office document (.{})",
      "La pièce jointe « {} » est un document Office avec macros (.{})",
      "El archivo adjunto «{}» es un documento de Office con macros (.{})",
      "L'allegato '{}' è un documento Office con macro (.{})"}},
    // {0} the shown name, {1} every name the part carries, joined by " / ".
    {TextId::attachments_conflicting_names_reason, "attachments.conflicting_names_reason", "attachments",
     {"Anhang '{}' trägt widersprüchliche Dateinamen ({}) – je nach Mailprogramm wird er unter einem anderen Namen "
      "angezeigt oder gespeichert",
      "Attachment '{}' carries conflicting file names ({}) – depending on the mail program it is shown or saved under "
      "another name",
      "La pièce jointe « {} » porte des noms de fichier contradictoires ({}) – selon le logiciel de messagerie, elle est "
      "affichée ou enregistrée sous un autre nom",
      "El archivo adjunto «{}» lleva nombres de archivo contradictorios ({}) – según el programa de correo se muestra o "
      "se guarda con otro nombre",
      "L'allegato '{}' porta nomi di file contrastanti ({}) – a seconda del programma di posta viene mostrato o salvato "
      "con un altro nome"}},
    {TextId::attachments_past_parser_limits, "attachments.past_parser_limits", "attachments",
     {"Aufbau der Mail überschreitet die Grenzen des Parsers (Kopfzeilen, Teile oder Verschachtelung) – Anhänge und "
      "Inhalt konnten nicht vollständig geprüft werden",
      "The mail's structure is past the parser's limits (header lines, parts or nesting) – attachments and content "
      "could not be checked completely",
      "La structure du mail dépasse les limites de l'analyseur (lignes d'en-tête, parties ou imbrication) – les pièces "
      "jointes et le contenu n'ont pas pu être entièrement vérifiés",
      "La estructura del correo supera los límites del analizador (líneas de encabezado, partes o anidamiento) – no se "
      "pudieron verificar por completo los archivos adjuntos ni el contenido",
      "La struttura della mail supera i limiti del parser (righe di intestazione, parti o annidamento) – allegati e "
      "contenuto non hanno potuto essere controllati completamente"}},
    {TextId::attachments_unreadable, "attachments.unreadable", "attachments",
     {"Mail konnte nicht gelesen werden (die Antwort des Servers war nicht lesbar) – Inhalt und Anhänge wurden nicht "
      "geprüft; die Mail lässt sich öffnen und löschen",
      "The mail could not be read (the server's answer was not readable) – content and attachments were not checked; "
      "the mail can be opened and deleted",
      "Le mail n'a pas pu être lu (la réponse du serveur était illisible) – le contenu et les pièces jointes n'ont pas "
      "été vérifiés ; le mail peut être ouvert et supprimé",
      "No se pudo leer el correo (la respuesta del servidor no era legible) – no se verificaron el contenido ni los "
      "archivos adjuntos; el correo se puede abrir y eliminar",
      "Non è stato possibile leggere la mail (la risposta del server non era leggibile) – contenuto e allegati non "
      "sono stati controllati; la mail si può aprire ed eliminare"}},
    {TextId::attachments_ambiguous_parts, "attachments.ambiguous_parts", "attachments",
     {"Mehrdeutiger Aufbau: ein Teil mit mehreren Content-Type-Feldern oder einer ungültigen Boundary – "
      "Mailprogramme sehen verschiedene Anhänge",
      "Ambiguous structure: a part with several Content-Type fields or an invalid boundary – mail programs see "
      "different attachments",
      "Structure ambiguë : une partie avec plusieurs champs Content-Type ou une boundary invalide – les "
      "logiciels de messagerie voient des pièces jointes différentes",
      "Estructura ambigua: una parte con varios campos Content-Type o un boundary no válido – los programas de "
      "correo ven adjuntos distintos",
      "Struttura ambigua: una parte con più campi Content-Type o un boundary non valido – i programmi di posta "
      "vedono allegati diversi"}},
    {TextId::attachments_not_read_whole, "attachments.not_read_whole", "attachments",
     {"Mail konnte für die anderen Lesarten ihres Aufbaus nicht ganz abgerufen werden (zu groß oder vom Server "
      "verweigert) – nur die Anhänge laut Server wurden geprüft",
      "The mail could not be fetched whole for the other readings of its structure (too large, or refused by the "
      "server) – only the attachments the server lists were checked",
      "Le mail n'a pas pu être récupéré en entier pour les autres lectures de sa structure (trop volumineux ou refusé "
      "par le serveur) – seules les pièces jointes indiquées par le serveur ont été vérifiées",
      "No se pudo descargar el correo completo para las otras lecturas de su estructura (demasiado grande o rechazado "
      "por el servidor) – solo se verificaron los archivos adjuntos que indica el servidor",
      "Non è stato possibile scaricare la mail intera per le altre letture della sua struttura (troppo grande o "
      "rifiutata dal server) – sono stati controllati solo gli allegati indicati dal server"}},
    {TextId::attachments_parts_unknown, "attachments.parts_unknown", "attachments",
     {"nicht geprüft – der POP3-Server nennt Anhänge erst mit der ganzen Mail",
      "not checked – the POP3 server names attachments only with the whole mail",
      "non vérifié – le serveur POP3 ne nomme les pièces jointes qu'avec le mail entier",
      "no verificado – el servidor POP3 solo indica los archivos adjuntos con el correo completo",
      "non controllato – il server POP3 indica gli allegati solo con la mail intera"}},
    {TextId::attachments_parts_too_large, "attachments.parts_too_large", "attachments",
     {"nicht geprüft – die Mail ist zu groß, um ihre Anhänge beim Scan abzurufen",
      "not checked – the mail is too large to fetch its attachments during the scan",
      "non vérifié – le mail est trop volumineux pour récupérer ses pièces jointes lors de l'analyse",
      "no verificado – el correo es demasiado grande para descargar sus archivos adjuntos durante el análisis",
      "non controllato – la mail è troppo grande per scaricarne gli allegati durante la scansione"}},
    // {} the number of findings kept.
    {TextId::attachments_kept_from_header_pass, "attachments.kept_from_header_pass", "attachments",
     {"{} Fund/Funde aus der Prüfung der Kopfzeilen beibehalten",
      "{} finding(s) of the header check kept",
      "{} constat(s) de la vérification des en-têtes conservé(s)",
      "{} hallazgo(s) de la verificación de encabezados conservado(s)",
      "{} risultato/i del controllo delle intestazioni mantenuto/i"}},
    {TextId::attachments_no_attachments, "attachments.no_attachments", "attachments",
     {"keine Anhänge",
      "no attachments",
      "aucune pièce jointe",
      "sin archivos adjuntos",
      "nessun allegato"}},
    {TextId::attachments_checked, "attachments.checked", "attachments",
     {"{} Anhang/Anhänge geprüft: {} – {}",
      "{} attachment(s) checked: {} – {}",
      "{} pièce(s) jointe(s) vérifiée(s) : {} – {}",
      "{} archivo(s) adjunto(s) verificado(s): {} – {}",
      "{} allegato/i controllato/i: {} – {}"}},
    {TextId::attachments_suspicious, "attachments.suspicious", "attachments",
     {"{} auffällig",
      "{} suspicious",
      "{} suspect(s)",
      "{} sospechoso(s)",
      "{} sospetto/i"}},
    {TextId::attachments_none_suspicious, "attachments.none_suspicious", "attachments",
     {"keine auffälligen Dateitypen",
      "no suspicious file types",
      "aucun type de fichier suspect",
      "ningún tipo de archivo sospechoso",
      "nessun tipo di file sospetto"}},
    {TextId::auth_headers_no_header, "auth_headers.no_header", "auth_headers",
     {"kein Authentication-Results-Header vorhanden",
      "no Authentication-Results header present",
      "aucun en-tête Authentication-Results présent",
      "no hay encabezado Authentication-Results",
      "nessuna intestazione Authentication-Results presente"}},
    {TextId::auth_headers_only_foreign, "auth_headers.only_foreign", "auth_headers",
     {"nur Authentication-Results-Header fremder Server ({}) – keiner vom eigenen Mailanbieter ({}), nicht ausgewertet",
      "only Authentication-Results headers of other servers ({}) – none from the own mail provider ({}), not evaluated",
      "seulement des en-têtes Authentication-Results d'autres serveurs ({}) – aucun du propre fournisseur de messagerie "
      "({}), non évalués",
      "solo encabezados Authentication-Results de otros servidores ({}) – ninguno del propio proveedor de correo ({}), "
      "no evaluados",
      "solo intestazioni Authentication-Results di altri server ({}) – nessuna dal proprio provider di posta ({}), non "
      "valutate"}},
    // {} the authserv-id of the field read.
    {TextId::auth_headers_read_from, "auth_headers.read_from", "auth_headers",
     {"Authentication-Results von {} gelesen",
      "Authentication-Results of {} read",
      "Authentication-Results de {} lu",
      "Authentication-Results de {} leído",
      "Authentication-Results di {} letto"}},
    {TextId::auth_headers_read_without_id, "auth_headers.read_without_id", "auth_headers",
     {"Authentication-Results ohne authserv-id an der Stelle des Mailanbieters gelesen",
      "Authentication-Results without authserv-id read at the mail provider's place",
      "Authentication-Results sans authserv-id lu à l'emplacement du fournisseur de messagerie",
      "Authentication-Results sin authserv-id leído en el lugar del proveedor de correo",
      "Authentication-Results senza authserv-id letto nella posizione del provider di posta"}},
    // {} how many fields stood below the entry hop's Received header (or past the provider's one field).
    {TextId::auth_headers_ignored_outside, "auth_headers.ignored_outside", "auth_headers",
     {"{} weitere(s) Feld(er) unterhalb des Eingangs-Received ignoriert",
      "{} more field(s) below the entry Received ignored",
      "{} autre(s) champ(s) sous le Received d'entrée ignoré(s)",
      "{} campo(s) más debajo del Received de entrada ignorado(s)",
      "{} altro/i campo/i sotto il Received d'ingresso ignorato/i"}},
    // {} how many, {} their ids.
    {TextId::auth_headers_ignored_foreign, "auth_headers.ignored_foreign", "auth_headers",
     {"{} Feld(er) fremder Server ({}) ignoriert",
      "{} field(s) of other servers ({}) ignored",
      "{} champ(s) d'autres serveurs ({}) ignoré(s)",
      "{} campo(s) de otros servidores ({}) ignorado(s)",
      "{} campo/i di altri server ({}) ignorato/i"}},
    // {} the provider's ids; the ignored fields follow in parentheses.
    {TextId::auth_headers_none_at_providers_place, "auth_headers.none_at_providers_place", "auth_headers",
     {"kein Authentication-Results-Header vom eigenen Mailanbieter ({}) an seiner Stelle, nicht ausgewertet",
      "no Authentication-Results header of the own mail provider ({}) at its place, not evaluated",
      "aucun en-tête Authentication-Results du propre fournisseur de messagerie ({}) à son emplacement, non évalué",
      "ningún encabezado Authentication-Results del propio proveedor de correo ({}) en su lugar, no evaluado",
      "nessuna intestazione Authentication-Results del proprio provider di posta ({}) nella sua posizione, non valutata"}},
    {TextId::auth_headers_failed, "auth_headers.failed", "auth_headers",
     {"Authentifizierung fehlgeschlagen ({})",
      "Authentication failed ({})",
      "Échec de l'authentification ({})",
      "Fallo de autenticación ({})",
      "Autenticazione fallita ({})"}},
    {TextId::auth_headers_softfail, "auth_headers.softfail", "auth_headers",
     {"SPF meldet Softfail (Absenderserver nicht eindeutig autorisiert)",
      "SPF reports softfail (sending server not clearly authorized)",
      "SPF signale un softfail (serveur expéditeur non clairement autorisé)",
      "SPF informa softfail (servidor remitente no claramente autorizado)",
      "SPF segnala softfail (server mittente non chiaramente autorizzato)"}},
    {TextId::blocklist_unreachable_line, "blocklist.unreachable_line", "blocklist",
     {"{}: nicht erreichbar/nicht geprüft",
      "{}: not reachable/not checked",
      "{} : injoignable / non vérifié",
      "{}: no accesible/no verificado",
      "{}: non raggiungibile/non controllato"}},
    {TextId::blocklist_not_listed_line, "blocklist.not_listed_line", "blocklist",
     {"{}: nicht gelistet",
      "{}: not listed",
      "{} : non listé",
      "{}: no listado",
      "{}: non elencato"}},
    {TextId::blocklist_listed_line, "blocklist.listed_line", "blocklist",
     {"{}: gelistet ({})",
      "{}: listed ({})",
      "{} : listé ({})",
      "{}: listado ({})",
      "{}: elencato ({})"}},
    {TextId::blocklist_domain_listed_reason, "blocklist.domain_listed_reason", "blocklist",
     {"{} meldet: {}",
      "{} reports: {}",
      "{} signale : {}",
      "{} informa: {}",
      "{} segnala: {}"}},
    {TextId::blocklist_no_domain_source, "blocklist.no_domain_source", "blocklist",
     {"keine Blacklist-Quelle aktiviert",
      "no blocklist source enabled",
      "aucune source de liste noire activée",
      "ninguna fuente de lista negra activada",
      "nessuna fonte blacklist attivata"}},
    {TextId::blocklist_source_return_code, "blocklist_source.return_code", "blocklist",
     {"Rückgabecode 127.{}.{}.{}",
      "Return code 127.{}.{}.{}",
      "Code de retour 127.{}.{}.{}",
      "Código de retorno 127.{}.{}.{}",
      "Codice di ritorno 127.{}.{}.{}"}},
    {TextId::sender_ip_reputation_ip_listed_reason, "sender_ip_reputation.ip_listed_reason", "sender_ip_reputation",
     {"{} meldet Absender-IP {}: {}",
      "{} reports sender IP {}: {}",
      "{} signale l'IP de l'expéditeur {} : {}",
      "{} informa la IP del remitente {}: {}",
      "{} segnala l'IP mittente {}: {}"}},
    {TextId::sender_ip_reputation_checked_ip, "sender_ip_reputation.checked_ip", "sender_ip_reputation",
     {"geprüfte Absender-IP: {}",
      "checked sender IP: {}",
      "IP de l'expéditeur vérifiée : {}",
      "IP del remitente verificada: {}",
      "IP mittente controllato: {}"}},
    {TextId::sender_ip_reputation_no_ip_source, "sender_ip_reputation.no_ip_source", "sender_ip_reputation",
     {"keine IP-RBL-Quelle aktiviert",
      "no IP RBL source enabled",
      "aucune source IP-RBL activée",
      "ninguna fuente IP-RBL activada",
      "nessuna fonte IP-RBL attivata"}},
    {TextId::sender_ip_reputation_no_outside_ip, "sender_ip_reputation.no_outside_ip", "sender_ip_reputation",
     {"keine externe Absender-IP in den Received-Headern gefunden",
      "no external sender IP found in the Received headers",
      "aucune IP d'expéditeur externe trouvée dans les en-têtes Received",
      "no se encontró IP externa del remitente en los encabezados Received",
      "nessun IP mittente esterno trovato nelle intestazioni Received"}},
    {TextId::body_brand_mismatch_body_brand_reason, "body_brand_mismatch.body_brand_reason", "body_brand_mismatch",
     {"Mailtext behauptet die Identität \"{}\", Absenderdomain \"{}\" gehört aber nicht zu \"{0}\"",
      "Mail body claims the identity \"{}\", but sender domain \"{}\" does not belong to \"{0}\"",
      "Le corps du mail revendique l'identité « {} », mais le domaine de l'expéditeur « {} » n'appartient pas à « {0} »",
      "El cuerpo del correo reclama la identidad «{}», pero el dominio del remitente «{}» no pertenece a «{0}»",
      "Il corpo della mail rivendica l'identità '{}', ma il dominio del mittente '{}' non appartiene a '{0}'"}},
    {TextId::body_brand_mismatch_no_body_brand_mismatch, "body_brand_mismatch.no_body_brand_mismatch", "body_brand_mismatch",
     {"keine Marken-Identitaetsbehauptung im Mailtext gefunden, die der Absenderdomain widerspricht",
      "no brand identity claim in the mail body contradicting the sender domain",
      "aucune revendication d'identité de marque dans le corps du mail contredisant le domaine de l'expéditeur",
      "ninguna reclamación de identidad de marca en el cuerpo del correo que contradiga el dominio del remitente",
      "nessuna rivendicazione di identità di marchio nel corpo della mail in contraddizione con il dominio del "
      "mittente"}},
    {TextId::body_signals_urgency_reason, "body_signals.urgency_reason", "body_signals",
     {"Dringlichkeits-Formulierung im Mailtext: \"{}\"",
      "Urgency wording in mail body: \"{}\"",
      "Formulation d'urgence dans le corps du mail : « {} »",
      "Formulación de urgencia en el cuerpo del correo: «{}»",
      "Formulazione di urgenza nel corpo della mail: \"{}\""}},
    {TextId::body_signals_scam_reason, "body_signals.scam_reason", "body_signals",
     {"Typische Betrugs-/Verschwiegenheits-Formulierung im Mailtext: \"{}\"",
      "Typical scam/secrecy wording in mail body: \"{}\"",
      "Formulation typique d'arnaque/de confidentialité dans le corps du mail : « {} »",
      "Formulación típica de estafa/secreto en el cuerpo del correo: «{}»",
      "Formulazione tipica di truffa/segretezza nel corpo della mail: \"{}\""}},
    {TextId::body_signals_wallet_reason, "body_signals.wallet_reason", "body_signals",
     {"Krypto-Wallet-Adresse im Mailtext genannt: \"{}\"",
      "Crypto wallet address mentioned in mail body: \"{}\"",
      "Adresse de portefeuille crypto mentionnée dans le corps du mail : « {} »",
      "Dirección de wallet de criptomonedas mencionada en el cuerpo del correo: «{}»",
      "Indirizzo wallet crypto citato nel corpo della mail: \"{}\""}},
    {TextId::body_signals_no_body_signal, "body_signals.no_body_signal", "body_signals",
     {"keine auffälligen Formulierungen oder Wallet-Adressen im Mailtext gefunden",
      "no suspicious wording or wallet addresses found in the mail body",
      "aucune formulation suspecte ni adresse de portefeuille trouvée dans le corps du mail",
      "no se encontraron formulaciones sospechosas ni direcciones de wallet en el cuerpo del correo",
      "nessuna formulazione sospetta o indirizzo wallet trovato nel corpo della mail"}},
    {TextId::callback_scam_callback_reason, "callback_scam.callback_reason", "callback_scam",
     {"Sicherheits-/Kontobenachrichtigung nennt eine Rückrufnummer statt eines Links - typisches Muster für "
      "Rückruf-/Tech-Support-Betrug",
      "Security/account notification names a callback phone number instead of a link - typical "
      "callback/tech-support scam pattern",
      "L'alerte de sécurité/de compte indique un numéro de rappel au lieu d'un lien - schéma typique d'arnaque au "
      "rappel/faux support technique",
      "El aviso de seguridad/cuenta indica un número de devolución de llamada en vez de un enlace - patrón típico de "
      "estafa de devolución de llamada/soporte técnico falso",
      "L'avviso di sicurezza/account indica un numero di richiamo invece di un link - schema tipico di truffa del "
      "richiamo/falso supporto tecnico"}},
    {TextId::callback_scam_no_callback_scam, "callback_scam.no_callback_scam", "callback_scam",
     {"kein Rückruf-Masche-Muster erkannt",
      "no callback scam pattern detected",
      "aucun schéma d'arnaque au rappel détecté",
      "no se detectó ningún patrón de estafa de devolución de llamada",
      "nessuno schema di truffa del richiamo rilevato"}},
    {TextId::code_identity_mismatch_code_identity_mismatch, "code_identity_mismatch.code_identity_mismatch", "code_identity_mismatch",
     {"Betreff wirkt wie ein Sicherheits-/Bestätigungscode, aber Anzeigename \"{}\" passt zu keinem Teil der "
      "Absenderdomain \"{}\"",
      "Subject looks like a security/verification code, but display name \"{}\" doesn't match any part of the "
      "sender domain \"{}\"",
      "L'objet ressemble à un code de sécurité/vérification, mais le nom affiché « {} » ne correspond à aucune "
      "partie du domaine de l'expéditeur « {} »",
      "El asunto parece un código de seguridad/verificación, pero el nombre mostrado «{}» no coincide con "
      "ninguna parte del dominio del remitente «{}»",
      "L'oggetto sembra un codice di sicurezza/verifica, ma il nome visualizzato '{}' non corrisponde a nessuna "
      "parte del dominio del mittente '{}'"}},
    {TextId::code_identity_mismatch_no_finding, "code_identity_mismatch.no_finding", "code_identity_mismatch",
     {"kein Sicherheitscode-Muster mit unpassender Absenderidentität erkannt",
      "no security-code pattern with mismatched sender identity detected",
      "aucun schéma de code de sécurité avec identité d'expéditeur incohérente détecté",
      "no se detectó ningún patrón de código de seguridad con identidad de remitente no coincidente",
      "nessuno schema di codice di sicurezza con identità del mittente non corrispondente rilevato"}},
    {TextId::content_signals_subject_urgency_reason, "content_signals.subject_urgency_reason", "content_signals",
     {"Dringlichkeits-Formulierung im Betreff: \"{}\"",
      "Urgency wording in subject: \"{}\"",
      "Formulation d'urgence dans l'objet : « {} »",
      "Formulación de urgencia en el asunto: «{}»",
      "Formulazione di urgenza nell'oggetto: \"{}\""}},
    {TextId::content_signals_display_name_brand_reason, "content_signals.display_name_brand_reason", "content_signals",
     {"Anzeigename nennt \"{}\", Absenderdomain \"{}\" gehört aber nicht zu den bekannten {0}-Domains",
      "Display name mentions \"{}\", but sender domain \"{}\" is not a known {0} domain",
      "Le nom affiché mentionne « {} », mais le domaine de l'expéditeur « {} » ne fait pas partie des domaines {0} "
      "connus",
      "El nombre mostrado menciona «{}», pero el dominio del remitente «{}» no pertenece a los dominios conocidos de "
      "{0}",
      "Il nome visualizzato menziona '{}', ma il dominio del mittente '{}' non appartiene ai domini noti di {0}"}},
    {TextId::content_signals_no_content_signal, "content_signals.no_content_signal", "content_signals",
     {"keine Dringlichkeits-Formulierung, keine Marken-Fälschung erkannt",
      "no urgency wording, no brand impersonation detected",
      "aucune formulation d'urgence, aucune usurpation de marque détectée",
      "ninguna formulación de urgencia, ninguna suplantación de marca detectada",
      "nessuna formulazione di urgenza, nessuna impersonificazione del marchio rilevata"}},
    {TextId::dmarc_report_not_report, "dmarc_report.not_report", "dmarc_report",
     {"Kein DMARC-Bericht",
      "Not a DMARC report",
      "Pas un rapport DMARC",
      "No es un informe DMARC",
      "Non è un report DMARC"}},
    {TextId::dmarc_report_authenticated, "dmarc_report.authenticated", "dmarc_report",
     {"DMARC-Bericht eines authentifizierten Absenders (SPF/DKIM/DMARC bestanden)",
      "DMARC report from an authenticated sender (SPF/DKIM/DMARC passed)",
      "Rapport DMARC d'un expéditeur authentifié (SPF/DKIM/DMARC réussis)",
      "Informe DMARC de un remitente autenticado (SPF/DKIM/DMARC superados)",
      "Report DMARC da un mittente autenticato (SPF/DKIM/DMARC superati)"}},
    {TextId::dmarc_report_forged, "dmarc_report.forged", "dmarc_report",
     {"Mail gibt sich als DMARC-Bericht aus, ist aber NICHT authentifiziert (kein DMARC-Pass / ausgerichtetes "
      "DKIM) – möglicherweise gefälschter Bericht mit schädlichem Anhang",
      "Mail presents itself as a DMARC report but is NOT authenticated (no DMARC pass / aligned DKIM) – possibly "
      "a forged report with a malicious attachment",
      "Le message se présente comme un rapport DMARC mais n'est PAS authentifié (pas de DMARC pass / DKIM "
      "aligné) – possible faux rapport avec pièce jointe malveillante",
      "El correo se presenta como informe DMARC pero NO está autenticado (sin DMARC pass / DKIM alineado) – "
      "posible informe falso con adjunto malicioso",
      "L'email si presenta come report DMARC ma NON è autenticata (nessun DMARC pass / DKIM allineato) – "
      "possibile report falso con allegato dannoso"}},
    {TextId::domain_lookalike, "domain.lookalike", "domain",
     {"Absenderdomain '{}' ähnelt bekannter Marke '{}'",
      "Sender domain '{}' resembles known brand '{}'",
      "Le domaine de l'expéditeur « {} » ressemble à la marque connue « {} »",
      "El dominio del remitente «{}» se parece a la marca conocida «{}»",
      "Il dominio del mittente '{}' assomiglia al marchio noto '{}'"}},
    {TextId::domain_punycode, "domain.punycode", "domain",
     {"Absenderdomain '{}' enthält ein Punycode-Label (internationalisierte Domain)",
      "Sender domain '{}' contains a punycode label (internationalized domain)",
      "Le domaine de l'expéditeur « {} » contient un label punycode (domaine internationalisé)",
      "El dominio del remitente «{}» contiene una etiqueta punycode (dominio internacionalizado)",
      "Il dominio del mittente '{}' contiene un'etichetta punycode (dominio internazionalizzato)"}},
    {TextId::domain_mixed_scripts, "domain.mixed_scripts", "domain",
     {"Absenderdomain '{}' mischt Schriftsysteme innerhalb eines Labels (möglicher Homoglyphen-Angriff)",
      "Sender domain '{}' mixes writing systems within one label (possible homoglyph attack)",
      "Le domaine de l'expéditeur « {} » mélange des systèmes d'écriture dans un même label (attaque par "
      "homoglyphes possible)",
      "El dominio del remitente «{}» mezcla sistemas de escritura dentro de una etiqueta (posible ataque de "
      "homoglifos)",
      "Il dominio del mittente '{}' mescola sistemi di scrittura all'interno di un'etichetta (possibile attacco "
      "homoglyph)"}},
    {TextId::domain_no_pattern, "domain.no_pattern", "domain",
     {"Absenderdomain '{}': kein Lookalike- oder Unicode-Muster erkannt",
      "Sender domain '{}': no lookalike or unicode pattern detected",
      "Domaine de l'expéditeur « {} » : aucun schéma d'usurpation ou Unicode détecté",
      "Dominio del remitente «{}»: no se detectó ningún patrón de suplantación o Unicode",
      "Dominio del mittente '{}': nessuno schema di lookalike o Unicode rilevato"}},
    {TextId::hidden_filler_spacer_reason, "hidden_filler.spacer_reason", "hidden_filler",
     {"Unsichtbarer Abstandshalter von {}px schiebt Text aus dem sichtbaren Bereich – versteckter Fülltext gegen "
      "Spamfilter",
      "Invisible {}px spacer pushes text out of view – hidden filler text against spam filters",
      "Espaceur invisible de {}px qui pousse du texte hors de la vue – texte de remplissage caché contre les "
      "filtres anti-spam",
      "Espaciador invisible de {}px que desplaza texto fuera de la vista – texto de relleno oculto contra filtros "
      "de spam",
      "Spaziatore invisibile di {}px che spinge il testo fuori dalla vista – testo di riempimento nascosto contro i "
      "filtri antispam"}},
    {TextId::hidden_filler_debris_reason, "hidden_filler.debris_reason", "hidden_filler",
     {"{}× kaputte Kodierungsreste (\"=3D\") im Mailtext – Text wurde aus einer fremden Rohquelle zusammenkopiert",
      "{}× broken encoding debris (\"=3D\") in the mail text – text was pasted together from a foreign raw source",
      "{}× résidus d'encodage cassés (« =3D ») dans le texte – texte copié depuis une source brute étrangère",
      "{}× restos de codificación rotos («=3D») en el texto – texto copiado de una fuente en bruto ajena",
      "{}× residui di codifica rotti (\"=3D\") nel testo – testo copiato da una fonte grezza estranea"}},
    {TextId::hidden_filler_cloud_reason, "hidden_filler.cloud_reason", "hidden_filler",
     {"Linkziel liegt auf einem anonymen Cloud-Speicher ({}) statt auf einer eigenen Domain des Absenders",
      "Link target is on an anonymous cloud storage bucket ({}) instead of the sender's own domain",
      "La cible du lien se trouve sur un stockage cloud anonyme ({}) au lieu d'un domaine propre à l'expéditeur",
      "El destino del enlace está en un almacenamiento en la nube anónimo ({}) en lugar de un dominio propio del "
      "remitente",
      "La destinazione del link si trova su uno storage cloud anonimo ({}) invece che su un dominio del mittente"}},
    {TextId::hidden_filler_no_hidden_filler, "hidden_filler.no_hidden_filler", "hidden_filler",
     {"kein versteckter Fülltext, keine Kodierungsreste, kein Link auf anonymen Cloud-Speicher",
      "no hidden filler text, no encoding debris, no link to anonymous cloud storage",
      "aucun texte de remplissage caché, aucun résidu d'encodage, aucun lien vers un stockage cloud anonyme",
      "sin texto de relleno oculto, sin restos de codificación, sin enlace a almacenamiento en la nube anónimo",
      "nessun testo di riempimento nascosto, nessun residuo di codifica, nessun link a storage cloud anonimo"}},
    {TextId::learned_clean_match, "learned_clean.match", "learned_clean",
     {"Absenderdomain \"{}\" wurde bereits einmal als unbedenklich bestätigt - {}",
      "Sender domain \"{}\" was already confirmed as harmless before - {}",
      "Le domaine de l'expéditeur « {} » a déjà été confirmé comme inoffensif - {}",
      "El dominio del remitente «{}» ya fue confirmado como inofensivo - {}",
      "Il dominio del mittente '{}' è già stato confermato come innocuo - {}"}},
    {TextId::learned_clean_suppressed, "learned_clean.suppressed", "learned_clean",
     {"{} (Fund unterdrückt: Absenderdomain \"{}\" wurde bereits zuvor als unbedenklich bestätigt - {})",
      "{} (finding suppressed: sender domain \"{}\" was already confirmed as harmless before - {})",
      "{} (résultat supprimé : le domaine de l'expéditeur « {} » a déjà été confirmé comme inoffensif - {})",
      "{} (hallazgo suprimido: el dominio del remitente «{}» ya fue confirmado como inofensivo - {})",
      "{} (risultato soppresso: il dominio del mittente '{}' è già stato confermato come innocuo - {})"}},
    {TextId::learned_clean_no_clean_match, "learned_clean.no_clean_match", "learned_clean",
     {"keine Übereinstimmung mit zuvor als unbedenklich bestätigten Absendern",
      "no match with previously confirmed harmless senders",
      "aucune correspondance avec des expéditeurs précédemment confirmés inoffensifs",
      "sin coincidencia con remitentes previamente confirmados como inofensivos",
      "nessuna corrispondenza con mittenti precedentemente confermati come innocui"}},
    {TextId::learned_clean_not_applied, "learned_clean.not_applied", "learned_clean",
     {"(nicht angewendet: nur von der KI bestätigt und Absender nicht authentifiziert)",
      "(not applied: confirmed only by the AI and sender not authenticated)",
      "(non appliqué : confirmé uniquement par l'IA et expéditeur non authentifié)",
      "(no aplicado: confirmado solo por la IA y remitente no autenticado)",
      "(non applicato: confermato solo dall'IA e mittente non autenticato)"}},
    // An entry of an address, learned where the domain is shared by many.
    {TextId::learned_clean_match_address, "learned_clean.match_address", "learned_clean",
     {"Absenderadresse \"{}\" wurde bereits einmal als unbedenklich bestätigt - {}",
      "Sender address \"{}\" was already confirmed as harmless before - {}",
      "L'adresse de l'expéditeur « {} » a déjà été confirmée comme inoffensive - {}",
      "La dirección del remitente «{}» ya fue confirmada como inofensiva - {}",
      "L'indirizzo del mittente '{}' è già stato confermato come innocuo - {}"}},
    {TextId::learned_clean_suppressed_address, "learned_clean.suppressed_address", "learned_clean",
     {"{} (Fund unterdrückt: Absenderadresse \"{}\" wurde bereits zuvor als unbedenklich bestätigt - {})",
      "{} (finding suppressed: sender address \"{}\" was already confirmed as harmless before - {})",
      "{} (résultat supprimé : l'adresse de l'expéditeur « {} » a déjà été confirmée comme inoffensive - {})",
      "{} (hallazgo suprimido: la dirección del remitente «{}» ya fue confirmada como inofensiva - {})",
      "{} (risultato soppresso: l'indirizzo del mittente '{}' è già stato confermato come innocuo - {})"}},
    {TextId::learned_clean_not_authenticated, "learned_clean.not_authenticated", "learned_clean",
     {"(nicht angewendet: Absender nicht authentifiziert)", "(not applied: sender not authenticated)",
      "(non appliqué : expéditeur non authentifié)", "(no aplicado: remitente no autenticado)",
      "(non applicato: mittente non autenticato)"}},
    // The reason of an entry that the user's verdict made: a value of the lines above.
    {TextId::learned_clean_user_marked, "learned_clean.user_marked", "learned_clean",
     {"vom Nutzer manuell als unbedenklich markiert", "manually marked as harmless by the user",
      "marqué manuellement comme inoffensif par l'utilisateur", "marcado manualmente como inofensivo por el usuario",
      "contrassegnato manualmente come innocuo dall'utente"}},
    {TextId::learned_spam_empty_list, "learned_spam.empty_list", "learned_spam",
     {"Lernliste ist leer",
      "learning list is empty",
      "la liste d'apprentissage est vide",
      "la lista de aprendizaje está vacía",
      "l'elenco di apprendimento è vuoto"}},
    {TextId::learned_spam_delivery_notification, "learned_spam.delivery_notification", "learned_spam",
     {"automatisierte Zustellbenachrichtigung - Lernliste wird nicht angewendet",
      "automated delivery notification - learning list not applied",
      "notification de remise automatisée - liste d'apprentissage non appliquée",
      "notificación de entrega automatizada - lista de aprendizaje no aplicada",
      "notifica di consegna automatizzata - elenco di apprendimento non applicato"}},
    {TextId::learned_spam_same_address, "learned_spam.same_address", "learned_spam",
     {"Absenderadresse \"{}\" wurde bereits einmal als Spam markiert",
      "Sender address \"{}\" was already marked as spam before",
      "L'adresse de l'expéditeur « {} » a déjà été marquée comme spam",
      "La dirección del remitente «{}» ya fue marcada como spam anteriormente",
      "L'indirizzo del mittente '{}' è già stato contrassegnato come spam"}},
    {TextId::learned_spam_related_domain, "learned_spam.related_domain", "learned_spam",
     {"Absenderdomain \"{}\" (bzw. \"{}\") wurde bereits einmal als Spam markiert",
      "Sender domain \"{}\" (or \"{}\") was already marked as spam before",
      "Le domaine de l'expéditeur « {} » (ou « {} ») a déjà été marqué comme spam",
      "El dominio del remitente «{}» (o «{}») ya fue marcado como spam anteriormente",
      "Il dominio del mittente '{}' (o '{}') è già stato contrassegnato come spam"}},
    {TextId::learned_spam_same_subject, "learned_spam.same_subject", "learned_spam",
     {"Betreff entspricht der Vorlage einer bereits als Spam markierten Mail (mit anderer Absenderadresse)",
      "Subject matches the template of a mail already marked as spam (with a different sender address)",
      "L'objet correspond au modèle d'un e-mail déjà marqué comme spam (avec une adresse d'expéditeur "
      "différente)",
      "El asunto coincide con la plantilla de un correo ya marcado como spam (con otra dirección de remitente)",
      "L'oggetto corrisponde al modello di una mail già contrassegnata come spam (con un indirizzo mittente "
      "diverso)"}},
    {TextId::learned_spam_misused_brand, "learned_spam.misused_brand", "learned_spam",
     {"Marke \"{}\" wurde bereits einmal in einer als Spam markierten Mail missbraucht, diesmal von einer neuen "
      "Absenderdomain",
      "Brand \"{}\" was already abused in a mail marked as spam before, this time from a new sender domain",
      "La marque « {} » a déjà été usurpée dans un e-mail marqué comme spam, cette fois depuis un nouveau "
      "domaine d'expéditeur",
      "La marca «{}» ya fue suplantada en un correo marcado como spam, esta vez desde un nuevo dominio de "
      "remitente",
      "Il marchio '{}' è già stato usurpato in una mail contrassegnata come spam, questa volta da un nuovo "
      "dominio mittente"}},
    {TextId::learned_spam_no_spam_match, "learned_spam.no_spam_match", "learned_spam",
     {"keine Übereinstimmung mit zuvor als Spam markierten Mails",
      "no match with previously marked spam mails",
      "aucune correspondance avec des e-mails précédemment marqués comme spam",
      "sin coincidencia con correos marcados previamente como spam",
      "nessuna corrispondenza con mail precedentemente contrassegnate come spam"}},
    {TextId::link_mismatch_shown_host_reason, "link_mismatch.shown_host_reason", "link_mismatch",
     {"Linktext nennt die Adresse \"{}\", der Link fuehrt aber tatsaechlich zu \"{}\"",
      "Link text names the address \"{}\", but the link actually leads to \"{}\"",
      "Le texte du lien mentionne l'adresse « {} », mais le lien mène en réalité à « {} »",
      "El texto del enlace menciona la dirección «{}», pero el enlace en realidad lleva a «{}»",
      "Il testo del link indica l'indirizzo \"{}\", ma il link porta in realtà a \"{}\""}},
    {TextId::link_mismatch_brand_reason, "link_mismatch.brand_reason", "link_mismatch",
     {"Linktext nennt \"{0}\", der Link fuehrt aber zu \"{1}\" (keine bekannte {0}-Domain)",
      "Link text names \"{0}\", but the link leads to \"{1}\" (not a known {0} domain)",
      "Le texte du lien mentionne « {0} », mais le lien mène à « {1} » (pas un domaine {0} connu)",
      "El texto del enlace menciona «{0}», pero el enlace lleva a «{1}» (no es un dominio {0} conocido)",
      "Il testo del link indica \"{0}\", ma il link porta a \"{1}\" (non è un dominio {0} noto)"}},
    {TextId::link_mismatch_foreign_address_reason, "link_mismatch.foreign_address_reason", "link_mismatch",
     {"Mailtext nennt die Adresse \"{}\", Absenderdomain ist aber \"{}\"",
      "Mail text names the address \"{}\", but sender domain is \"{}\"",
      "Le texte du mail mentionne l'adresse « {} », mais le domaine de l'expéditeur est « {} »",
      "El texto del correo menciona la dirección «{}», pero el dominio del remitente es «{}»",
      "Il testo della mail indica l'indirizzo \"{}\", ma il dominio del mittente è \"{}\""}},
    {TextId::link_mismatch_unreadable_target_reason, "link_mismatch.unreadable_target_reason", "link_mismatch",
     {"Linkziel \"{}\" laesst sich nicht so lesen, wie der Browser es oeffnet - wohin der Link fuehrt, ist unklar",
      "Link target \"{}\" cannot be read the way the browser opens it - where the link leads is unclear",
      "La cible du lien « {} » ne peut pas être lue comme le navigateur l'ouvre - on ne sait pas où mène le lien",
      "El destino del enlace «{}» no se puede leer como lo abre el navegador - no está claro adónde lleva el enlace",
      "La destinazione del link \"{}\" non si può leggere come la apre il browser - non è chiaro dove porti il link"}},
    {TextId::link_mismatch_no_link_mismatch, "link_mismatch.no_link_mismatch", "link_mismatch",
     {"kein Linktext-/Adress-Widerspruch zum tatsaechlichen Ziel bzw. zur Absenderdomain erkannt",
      "no link text/address contradiction with the actual target or sender domain detected",
      "aucune contradiction entre le texte du lien/l'adresse et la cible réelle ou le domaine de l'expéditeur "
      "détectée",
      "no se detectó contradicción entre el texto del enlace/dirección y el destino real o el dominio del remitente",
      "nessuna contraddizione tra testo del link/indirizzo e la destinazione reale o il dominio del mittente "
      "rilevata"}},
    {TextId::link_mismatch_numeric_host_reason, "link_mismatch.numeric_host_reason", "link_mismatch",
     {"Link führt zu einer nackten IP-Adresse statt zu einem Domainnamen: \"{}\"",
      "Link leads to a bare IP address instead of a domain name: \"{}\"",
      "Le lien mène à une adresse IP nue au lieu d'un nom de domaine : « {} »",
      "El enlace lleva a una dirección IP sin nombre de dominio: «{}»",
      "Il link porta a un indirizzo IP nudo invece che a un nome di dominio: \"{}\""}},
    {TextId::newsletter_proof_own_domain, "newsletter_proof.own_domain", "newsletter_proof",
     {"Echter Newsletter: Abmelde-Link gehört zu {}, Absender ist authentifiziert (SPF/DKIM/DMARC)",
      "Genuine newsletter: unsubscribe link belongs to {}, sender is authenticated (SPF/DKIM/DMARC)",
      "Vraie newsletter : le lien de désabonnement appartient à {}, l'expéditeur est authentifié (SPF/DKIM/DMARC)",
      "Boletín auténtico: el enlace de baja pertenece a {}, el remitente está autenticado (SPF/DKIM/DMARC)",
      "Newsletter autentica: il link di disiscrizione appartiene a {}, il mittente è autenticato (SPF/DKIM/DMARC)"}},
    {TextId::newsletter_proof_known_service, "newsletter_proof.known_service", "newsletter_proof",
     {"Newsletter über bekannten Versanddienst ({}), Absender ist authentifiziert (SPF/DKIM/DMARC)",
      "Newsletter via a known sending service ({}), sender is authenticated (SPF/DKIM/DMARC)",
      "Newsletter via un service d'envoi connu ({}), l'expéditeur est authentifié (SPF/DKIM/DMARC)",
      "Boletín mediante un servicio de envío conocido ({}), el remitente está autenticado (SPF/DKIM/DMARC)",
      "Newsletter tramite un servizio di invio noto ({}), il mittente è autenticato (SPF/DKIM/DMARC)"}},
    {TextId::ratware_headers_dummy_dkim, "ratware_headers.dummy_dkim", "ratware_headers",
     {"DKIM-Signatur ohne Signaturwert (kein b=/bh=) – Attrappe aus einer Spam-Vorlage, kein echter Mailserver erzeugt "
      "so etwas",
      "DKIM signature without a signature value (no b=/bh=) – a dummy from a spam template, no real mail server "
      "produces this",
      "Signature DKIM sans valeur de signature (pas de b=/bh=) – leurre issu d'un modèle de spam, aucun vrai serveur ne "
      "produit cela",
      "Firma DKIM sin valor de firma (sin b=/bh=) – señuelo de una plantilla de spam, ningún servidor real genera esto",
      "Firma DKIM senza valore di firma (nessun b=/bh=) – esca da un modello di spam, nessun vero server di posta la "
      "genera"}},
    {TextId::ratware_headers_domain_key, "ratware_headers.domain_key", "ratware_headers",
     {"Veraltete DomainKey-Signature-Kopfzeile (seit 2007 durch DKIM abgelöst) – typisch für alte Spam-Versandsoftware",
      "Obsolete DomainKey-Signature header (superseded by DKIM since 2007) – typical of old spam mailing software",
      "En-tête DomainKey-Signature obsolète (remplacé par DKIM depuis 2007) – typique des vieux logiciels d'envoi de spam",
      "Encabezado DomainKey-Signature obsoleto (sustituido por DKIM desde 2007) – típico del software antiguo de envío "
      "de spam",
      "Intestazione DomainKey-Signature obsoleta (sostituita da DKIM dal 2007) – tipica dei vecchi software di invio "
      "spam"}},
    {TextId::ratware_headers_no_ratware, "ratware_headers.no_ratware", "ratware_headers",
     {"keine Spuren von Spam-Versandsoftware in den Kopfzeilen",
      "no traces of spam mailing software in the headers",
      "aucune trace de logiciel d'envoi de spam dans les en-têtes",
      "ningún rastro de software de envío de spam en los encabezados",
      "nessuna traccia di software di invio spam nelle intestazioni"}},
    {TextId::ratware_headers_from_without_address, "ratware_headers.from_without_address", "ratware_headers",
     {"Absenderzeile (From) ohne Mailadresse: \"{}\" - von dort kann niemand antworten oder geprüft werden",
      "Sender line (From) without an e-mail address: \"{}\" - nobody can be answered or checked there",
      "Ligne d'expéditeur (From) sans adresse e-mail : « {} » - personne à qui répondre ni à vérifier",
      "Línea del remitente (From) sin dirección de correo: «{}» - no hay a quién responder ni a quién verificar",
      "Riga del mittente (From) senza indirizzo e-mail: \"{}\" - nessuno a cui rispondere o da verificare"}},
    {TextId::ratware_headers_from_unparsable, "ratware_headers.from_unparsable", "ratware_headers",
     {"Absenderadresse \"{}\" ist keine gültige Mailadresse",
      "Sender address \"{}\" is not a valid e-mail address",
      "L'adresse de l'expéditeur « {} » n'est pas une adresse e-mail valide",
      "La dirección del remitente «{}» no es una dirección de correo válida",
      "L'indirizzo del mittente \"{}\" non è un indirizzo e-mail valido"}},
    {TextId::ratware_headers_from_not_registrable, "ratware_headers.from_not_registrable", "ratware_headers",
     {"Absenderadresse \"{}\" hat keine registrierbare Domain (eine IP-Adresse, ein Name ohne Punkt oder eine "
      "öffentliche Endung), von der echte Mail kommen könnte",
      "Sender address \"{}\" has no registrable domain (an IP address, a name without a dot or a public suffix) "
      "that real mail could come from",
      "L'adresse de l'expéditeur « {} » n'a pas de domaine enregistrable (une adresse IP, un nom sans point ou un "
      "suffixe public) d'où un vrai mail pourrait venir",
      "La dirección del remitente «{}» no tiene un dominio registrable (una dirección IP, un nombre sin punto o un "
      "sufijo público) del que pueda venir correo real",
      "L'indirizzo del mittente \"{}\" non ha un dominio registrabile (un indirizzo IP, un nome senza punto o un "
      "suffisso pubblico) da cui possa arrivare posta vera"}},
    {TextId::reply_to_mismatch_no_reply_to, "reply_to_mismatch.no_reply_to", "reply_to_mismatch",
     {"kein Reply-To-Header vorhanden",
      "no Reply-To header present",
      "aucun en-tête Reply-To présent",
      "no hay encabezado Reply-To",
      "nessuna intestazione Reply-To presente"}},
    {TextId::reply_to_mismatch_no_reply_to_address, "reply_to_mismatch.no_reply_to_address", "reply_to_mismatch",
     {"Reply-To-Header enthält keine auswertbare Adresse",
      "Reply-To header does not contain a parseable address",
      "l'en-tête Reply-To ne contient pas d'adresse exploitable",
      "el encabezado Reply-To no contiene una dirección analizable",
      "l'intestazione Reply-To non contiene un indirizzo analizzabile"}},
    {TextId::reply_to_mismatch_matches, "reply_to_mismatch.matches", "reply_to_mismatch",
     {"Reply-To-Domain passt zur Absenderdomain",
      "Reply-To domain matches the sender domain",
      "le domaine Reply-To correspond au domaine de l'expéditeur",
      "el dominio de Reply-To coincide con el dominio del remitente",
      "il dominio Reply-To corrisponde al dominio del mittente"}},
    {TextId::reply_to_mismatch_reply_to_mismatch, "reply_to_mismatch.reply_to_mismatch", "reply_to_mismatch",
     {"Antworten gehen an \"{}\" (Domain \"{}\"), obwohl die Mail von \"{}\" stammt - Antworten landen also NICHT beim "
      "sichtbaren Absender",
      "Replies go to \"{}\" (domain \"{}\"), although the mail comes from \"{}\" - replies do NOT reach the visible sender",
      "Les réponses vont à « {} » (domaine « {} »), bien que le mail provienne de « {} » - les réponses n'atteignent PAS "
      "l'expéditeur visible",
      "Las respuestas van a «{}» (dominio «{}»), aunque el correo proviene de «{}» - las respuestas NO llegan al "
      "remitente visible",
      "Le risposte vanno a '{}' (dominio '{}'), sebbene la mail provenga da '{}' - le risposte NON raggiungono il "
      "mittente visibile"}},
    {TextId::reply_to_mismatch_list_reply_to, "reply_to_mismatch.list_reply_to", "reply_to_mismatch",
     {"Antworten gehen an \"{}\", die eigene Adresse der Mailingliste (List-Id, List-Post bzw. List-Unsubscribe)",
      "Replies go to \"{}\", the mailing list's own address (List-Id, List-Post or List-Unsubscribe)",
      "Les réponses vont à « {} », l'adresse propre de la liste de diffusion (List-Id, List-Post ou List-Unsubscribe)",
      "Las respuestas van a «{}», la dirección propia de la lista de correo (List-Id, List-Post o List-Unsubscribe)",
      "Le risposte vanno a '{}', l'indirizzo proprio della mailing list (List-Id, List-Post o List-Unsubscribe)"}},
    {TextId::self_sender_spoof_not_own_domain, "self_sender_spoof.not_own_domain", "self_sender_spoof",
     {"Absenderdomain entspricht nicht der eigenen Postfach-Domain",
      "Sender domain does not match the mailbox's own domain",
      "Le domaine de l'expéditeur ne correspond pas au domaine de la boîte mail",
      "El dominio del remitente no coincide con el dominio de la propia cuenta",
      "Il dominio del mittente non corrisponde al dominio della propria casella"}},
    {TextId::self_sender_spoof_local, "self_sender_spoof.local", "self_sender_spoof",
     {"Absenderdomain entspricht der eigenen Postfach-Domain '{}', die Mail wurde aber lokal auf dem eigenen "
      "Mailserver erzeugt (kein Zugang aus dem Internet)",
      "Sender domain matches the mailbox's own domain '{}', but the mail was generated locally on the own mail "
      "server (no internet origin)",
      "Le domaine de l'expéditeur correspond au domaine de la boîte mail « {} », mais le mail a été généré "
      "localement sur le propre serveur de messagerie (pas d'origine Internet)",
      "El dominio del remitente coincide con el dominio de la propia cuenta «{}», pero el correo se generó "
      "localmente en el propio servidor de correo (sin origen en Internet)",
      "Il dominio del mittente corrisponde al dominio della propria casella '{}', ma la mail è stata generata "
      "localmente sul proprio server di posta (nessuna origine da Internet)"}},
    {TextId::self_sender_spoof_auth_header, "self_sender_spoof.auth_header", "self_sender_spoof",
     {"Absenderdomain entspricht der eigenen Postfach-Domain '{}', Authentifizierungs-Header vorhanden (siehe "
      "SPF/DKIM/DMARC-Check)",
      "Sender domain matches the mailbox's own domain '{}', authentication header present (see SPF/DKIM/DMARC "
      "check)",
      "Le domaine de l'expéditeur correspond au domaine de la boîte mail « {} », en-tête d'authentification "
      "présent (voir la vérification SPF/DKIM/DMARC)",
      "El dominio del remitente coincide con el dominio de la propia cuenta «{}», hay encabezado de "
      "autenticación (ver la verificación SPF/DKIM/DMARC)",
      "Il dominio del mittente corrisponde al dominio della propria casella '{}', intestazione di "
      "autenticazione presente (vedi il controllo SPF/DKIM/DMARC)"}},
    {TextId::self_sender_spoof_spoofed, "self_sender_spoof.spoofed", "self_sender_spoof",
     {"Absender gibt vor, aus der eigenen Postfach-Domain '{}' zu stammen, aber es liegt KEIN "
      "Authentifizierungs-Nachweis (SPF/DKIM/DMARC) vor - typisches Merkmal einer gefälschten Absenderadresse "
      "(\"Selbst-Spoofing\")",
      "Sender claims to come from the mailbox's own domain '{}', but there is NO authentication proof "
      "(SPF/DKIM/DMARC) - a typical sign of a forged sender address (\"self-spoofing\")",
      "L'expéditeur prétend provenir du domaine de la boîte mail « {} », mais AUCUNE preuve d'authentification "
      "(SPF/DKIM/DMARC) n'est présente - un signe typique d'une adresse d'expéditeur falsifiée (« "
      "auto-usurpation »)",
      "El remitente afirma provenir del dominio de la propia cuenta «{}», pero NO hay prueba de autenticación "
      "(SPF/DKIM/DMARC) - un signo típico de una dirección de remitente falsificada (\"auto-suplantación\")",
      "Il mittente afferma di provenire dal dominio della propria casella '{}', ma NON c'è alcuna prova di "
      "autenticazione (SPF/DKIM/DMARC) - un segno tipico di un indirizzo mittente falsificato "
      "(\"self-spoofing\")"}},
    {TextId::sender_trust_downgraded_note, "sender_trust.downgraded_note", "sender_trust",
     {"abgeschwächt: Absender ist bekannt und authentifiziert",
      "downgraded: sender is known and authenticated",
      "atténué : l'expéditeur est connu et authentifié",
      "atenuado: el remitente es conocido y está autenticado",
      "attenuato: il mittente è noto e autenticato"}},
    {TextId::sender_trust_removed_count, "sender_trust.removed_count", "sender_trust",
     {"{} weiche(s) Warnsignal(e) abgeschwächt",
      "{} soft warning signal(s) downgraded",
      "{} signal(aux) d'alerte faible(s) atténué(s)",
      "{} señal(es) de alerta débil(es) atenuada(s)",
      "{} segnale/i di avviso debole/i attenuato/i"}},
    {TextId::sender_trust_nothing_removed, "sender_trust.nothing_removed", "sender_trust",
     {"bekannter, authentifizierter Absender – es gab nichts abzuschwächen oder harte Funde verhindern es",
      "known, authenticated sender – nothing to downgrade, or hard findings prevent it",
      "expéditeur connu et authentifié – rien à atténuer, ou des résultats critiques l'empêchent",
      "remitente conocido y autenticado – nada que atenuar, o hallazgos graves lo impiden",
      "mittente noto e autenticato – niente da attenuare, oppure risultati gravi lo impediscono"}},
    {TextId::sender_trust_no_downgrade, "sender_trust.no_downgrade", "sender_trust",
     {"keine Abschwächung (Absender nicht zugleich bekannt und authentifiziert)",
      "no downgrade (sender not both known and authenticated)",
      "aucune atténuation (expéditeur pas à la fois connu et authentifié)",
      "sin atenuación (el remitente no es a la vez conocido y autenticado)",
      "nessuna attenuazione (mittente non al tempo stesso noto e autenticato)"}},
    {TextId::sender_trust_trust_detail, "sender_trust.trust_detail", "sender_trust",
     {"Whitelist {} · authentifiziert {} ({}) · Reply-To erklärt {} – {}",
      "whitelist {} · authenticated {} ({}) · Reply-To explained {} – {}",
      "liste blanche {} · authentifié {} ({}) · Reply-To expliqué {} – {}",
      "lista blanca {} · autenticado {} ({}) · Reply-To explicado {} – {}",
      "whitelist {} · autenticato {} ({}) · Reply-To spiegato {} – {}"}},
    {TextId::server_spam_flag_prefix_part, "server_spam_flag.prefix_part", "server_spam_flag",
     {"Betreff-Präfix \"{}\"",
      "subject prefix \"{}\"",
      "préfixe de l'objet « {} »",
      "prefijo del asunto «{}»",
      "prefisso oggetto \"{}\""}},
    {TextId::server_spam_flag_flagged, "server_spam_flag.flagged", "server_spam_flag",
     {"Ein vorgelagerter Server hat die Mail bereits als Spam markiert ({})",
      "An upstream server has already flagged this mail as spam ({})",
      "Un serveur en amont a déjà marqué cet e-mail comme spam ({})",
      "Un servidor previo ya marcó este correo como spam ({})",
      "Un server a monte ha già contrassegnato questa mail come spam ({})"}},
    {TextId::server_spam_flag_no_server_flag, "server_spam_flag.no_server_flag", "server_spam_flag",
     {"kein Spam-Header/Betreff-Präfix eines vorgelagerten Servers gefunden",
      "no upstream server spam header/subject prefix found",
      "aucun en-tête spam / préfixe d'objet d'un serveur en amont trouvé",
      "no se encontró encabezado de spam ni prefijo de asunto de un servidor previo",
      "nessuna intestazione spam/prefisso oggetto di un server a monte trovato"}},
    {TextId::vet_llm_findings_unbacked_mark, "vet_llm_findings.unbacked_mark", "local_llm",
     {"nicht durch den Mailinhalt belegt – abgewertet",
      "not backed by the mail content – downgraded",
      "non étayé par le contenu du mail – dévalué",
      "no respaldado por el contenido del correo – rebajado",
      "non supportato dal contenuto della mail – declassato"}},
    {TextId::vet_llm_findings_trusted_mark, "vet_llm_findings.trusted_mark", "local_llm",
     {"Absender bekannt und authentifiziert – abgeschwächt",
      "sender known and authenticated – downgraded",
      "expéditeur connu et authentifié – atténué",
      "remitente conocido y autenticado – atenuado",
      "mittente noto e autenticato – attenuato"}},
    {TextId::vet_llm_findings_dropped_note, "vet_llm_findings.dropped_note", "local_llm",
     {"KI-Vermutung \"{}\" verworfen: kein Beleg im Mailinhalt, Absender bekannt und authentifiziert",
      "AI suspicion \"{}\" discarded: no evidence in the mail content, sender known and authenticated",
      "Soupçon de l'IA « {} » écarté : aucune preuve dans le contenu, expéditeur connu et authentifié",
      "Sospecha de la IA «{}» descartada: sin evidencia en el contenido, remitente conocido y autenticado",
      "Sospetto dell'IA «{}» scartato: nessuna prova nel contenuto, mittente noto e autenticato"}},
    // The reasons callers give for a check that did not run.
    {TextId::local_llm_stage2_skipped_whitelisted, "local_llm.stage2_skipped_whitelisted", "local_llm",
     {"Absender auf Whitelist – Stufe 2 übersprungen",
      "Sender on whitelist – stage 2 skipped",
      "Expéditeur sur liste blanche – étape 2 ignorée",
      "Remitente en la lista blanca – etapa 2 omitida",
      "Mittente in whitelist – fase 2 saltata"}},
    {TextId::local_llm_stage2_skipped_not_borderline, "local_llm.stage2_skipped_not_borderline", "local_llm",
     {"nicht im Grenzfall-Bereich (Ergebnis eindeutig)",
      "not in the borderline range (result is clear)",
      "hors de la zone limite (résultat clair)",
      "fuera del rango límite (resultado claro)",
      "fuori dall'intervallo dubbio (risultato chiaro)"}},
    {TextId::local_llm_stage2_skipped_no_model, "local_llm.stage2_skipped_no_model", "local_llm",
     {"kein KI-Modell geladen",
      "no AI model loaded",
      "aucun modèle d'IA chargé",
      "ningún modelo de IA cargado",
      "nessun modello IA caricato"}},
    // The reason when the model gave no usable answer (a request error or an
    // answer that cannot be read): the rating stands on stage 1 alone.
    {TextId::local_llm_stage2_check_failed, "local_llm.stage2_check_failed", "local_llm",
     {"KI-Prüfung fehlgeschlagen – Einstufung nur aus Stufe 1",
      "AI check failed – rating from stage 1 only",
      "Échec de l'analyse IA – classement issu de l'étape 1 uniquement",
      "La comprobación de IA falló – clasificación solo de la etapa 1",
      "Controllo IA non riuscito – classificazione solo dalla fase 1"}},
    {TextId::local_llm_nothing_short, "local_llm.nothing_short", "local_llm",
     {"keine Auffälligkeit erkannt",
      "nothing suspicious detected",
      "rien de suspect détecté",
      "no se detectó nada sospechoso",
      "nessuna anomalia rilevata"}},
    {TextId::local_llm_nothing_long, "local_llm.nothing_long", "local_llm",
     {"keine zusätzliche Bedrohungsart erkannt – die Einstufung stammt von den bereits oben gelisteten Funden, nicht "
      "von diesem Check",
      "no additional threat type detected – the classification comes from the findings already listed above, not from "
      "this check",
      "aucun type de menace supplémentaire détecté – le classement provient des résultats déjà listés ci-dessus, pas de "
      "cette vérification",
      "no se detectó ningún tipo de amenaza adicional – la clasificación proviene de los hallazgos ya indicados arriba, "
      "no de esta verificación",
      "nessun ulteriore tipo di minaccia rilevato – la classificazione deriva dai risultati già elencati sopra, non da "
      "questo controllo"}},
    {TextId::local_llm_correction, "local_llm.correction", "local_llm",
     {"KI-Korrektur: bestehende Verdachtsmarkierung als unbegründet aufgehoben – {}",
      "AI correction: existing suspicion lifted as unfounded – {}",
      "Correction IA : soupçon existant levé comme infondé – {}",
      "Corrección de IA: sospecha existente descartada por infundada – {}",
      "Correzione IA: sospetto esistente revocato in quanto infondato – {}"}},
    // {0} the whole-number percentage, {1} the model's reason.
    {TextId::local_llm_low_confidence, "local_llm.low_confidence", "local_llm",
     {"KI hält die bestehende Verdachtsmarkierung für möglicherweise unbegründet, aber mit zu geringer Konfidenz "
      "({0}%) für eine automatische Korrektur – {1}",
      "AI considers the existing suspicion possibly unfounded, but with too low confidence ({0}%) for an automatic "
      "correction – {1}",
      "L'IA considère le soupçon existant comme potentiellement infondé, mais avec une confiance trop faible ({0} %) "
      "pour une correction automatique – {1}",
      "La IA considera que la sospecha existente podría ser infundada, pero con una confianza demasiado baja ({0}%) "
      "para una corrección automática – {1}",
      "L'IA ritiene che il sospetto esistente sia forse infondato, ma con una confidenza troppo bassa ({0}%) per una "
      "correzione automatica – {1}"}},
    // {0} the header's name, {1} its value.
    {TextId::server_spam_flag_header_value, "server_spam_flag.header_value", "server_spam_flag",
     {"{0}: {1}",
      "{0}: {1}",
      "{0}: {1}",
      "{0}: {1}",
      "{0}: {1}"}},
    // {0} the model's reason, in the language of the scan.
    {TextId::local_llm_model_words, "local_llm.model_words", "local_llm",
     {"{0}",
      "{0}",
      "{0}",
      "{0}",
      "{0}"},
     TextKind::ModelWords},
}};

// Each row at the index of its id, and no key twice.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kTable[j].key == kTable[i].key) return false;
  }
  return true;
}
static_assert(rows_in_order(), "every text id has its row at its index, under a key of its own");

// A text may show a value twice, so a stored text nested deep (from a hostile
// backup file) would double at each level: rendering stops at `limit` bytes.
bool render_into(const TextRef& meaning, Lang lang, Lang written, std::size_t limit, std::string& out);

bool render_row(const ReportText& row, const std::vector<TextRef>& values, Lang lang, Lang written,
                std::size_t limit, std::string& out) {
  std::vector<std::string> rendered(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!render_into(values[i], lang, written, limit, rendered[i])) return false;
  switch (row.kind) {
    case TextKind::Joins:
      out += join(rendered, row.texts.in(lang));
      return out.size() <= limit;
    case TextKind::ModelWords:
      if (lang != written && written < kScanLanguageNames.size()) {
        out += fill(kRecordedInScanLanguage, lang, {kScanLanguageNames[written].in(lang), join(rendered, " ")});
        return out.size() <= limit;
      }
      break;
    case TextKind::Template:
      break;
  }
  std::vector<std::string_view> args(rendered.begin(), rendered.end());
  out += fill(row.texts.in(lang), std::span<const std::string_view>(args));
  return out.size() <= limit;
}

bool render_into(const TextRef& meaning, Lang lang, Lang written, std::size_t limit, std::string& out) {
  if (meaning.id.empty()) {
    out += meaning.words;
    return out.size() <= limit;
  }
  const ReportText* row = find_report_text(meaning.id);
  return row != nullptr && render_row(*row, meaning.values, lang, written, limit, out);
}

}  // namespace

const std::array<ReportText, kTextCount> kReportTexts = kTable;

const ReportText* find_report_text(std::string_view key) {
  static const std::unordered_map<std::string_view, const ReportText*> by_key = [] {
    std::unordered_map<std::string_view, const ReportText*> map;
    map.reserve(kReportTexts.size());
    for (const ReportText& row : kReportTexts) map.emplace(row.key, &row);
    return map;
  }();
  const auto it = by_key.find(key);
  return it == by_key.end() ? nullptr : it->second;
}

Said::Said(TextId id, std::initializer_list<Value> values) : Said(id, std::vector<Value>(values)) {}

Said::Said(TextId id, const std::vector<Value>& values) {
  ref_.id = std::string(report_text(id).key);
  ref_.values.reserve(values.size());
  for (const Value& value : values) ref_.values.push_back(value.ref);
}

std::string Said::in(Lang lang) const {
  std::string out;
  // Built by the checks from the table, a few levels deep: no bound needed.
  render_into(ref_, lang, lang, std::numeric_limits<std::size_t>::max(), out);
  return out;
}

std::optional<std::string> render_text(const TextRef& meaning, Lang lang, Lang written, std::size_t max_bytes) {
  std::string out;
  if (!render_into(meaning, lang, written, max_bytes, out)) return std::nullopt;
  return out;
}

}  // namespace bjw
