#include "heuristics/attachments.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr auto kDangerousExtensions = std::to_array<std::string_view>({
    "js", "zip", "iso", "exe", "lnk", "msi", "htm", "bat", "cmd", "scr", "vbs", "ps1", "jar", "cpl", "com", "pif",
    "wsf", "hta", "vhd", "img", "html", "vhdx",
    // Windows droppers of today: OneNote, Excel add-in libraries, help and web
    // archives, script and console files, app packages, shortcuts, registry,
    // web queries and settings/search links, script-carrying images; archives.
    "one", "xll", "chm", "mht", "mhtml", "jse", "msc", "msix", "msixbundle", "appx", "appxbundle", "url", "reg",
    "iqy", "slk", "settingcontent-ms", "library-ms", "search-ms", "svg", "7z", "rar",
    // What a Linux desktop runs or installs from a file manager.
    "desktop", "sh", "bash", "csh", "ksh", "zsh", "run", "appimage", "deb", "rpm", "flatpakref", "snap"});
constexpr auto kMacroExtensions =
    std::to_array<std::string_view>({"docm", "xlsm", "pptm", "dotm", "xltm", "potm", "xlam"});
constexpr std::array<std::string_view, 9> kDecoyExtensions = {"docx", "xlsx", "jpeg", "pdf", "doc",
                                                              "xls",  "jpg",  "png",  "txt"};

constexpr Texts kDoubleExtensionReason{
    "Anhang '{}' verwendet eine doppelte Dateiendung ('.{}.{}') – klassisches Verschleierungsmuster",
    "Attachment '{}' uses a double file extension ('.{}.{}') – a classic obfuscation pattern",
    "La pièce jointe « {} » utilise une double extension de fichier (« .{}.{} ») – un schéma de dissimulation "
    "classique",
    "El archivo adjunto «{}» usa una doble extensión de archivo («.{}.{}») – un patrón de ofuscación clásico",
    "L'allegato '{}' usa una doppia estensione file ('.{}.{}') – uno schema di offuscamento classico"};
constexpr Texts kRiskyTypeReason{"Anhang '{}' hat riskanten Dateityp '.{}'",
                                 "Attachment '{}' has a risky file type '.{}'",
                                 "La pièce jointe « {} » a un type de fichier à risque « .{} »",
                                 "El archivo adjunto «{}» tiene un tipo de archivo riesgoso «.{}»",
                                 "L'allegato '{}' ha un tipo di file rischioso '.{}'"};
constexpr Texts kMacroReason{"Anhang '{}' ist ein makrofähiges Office-Dokument (.{})",
                             "Attachment '{}' is a macro-enabled Office document (.{})",
                             "La pièce jointe « {} » est un document Office avec macros (.{})",
                             "El archivo adjunto «{}» es un documento de Office con macros (.{})",
                             "L'allegato '{}' è un documento Office con macro (.{})"};
// {0} the shown name, {1} every name the part carries, joined by " / ".
constexpr Texts kConflictingNamesReason{
    "Anhang '{}' trägt widersprüchliche Dateinamen ({}) – je nach Mailprogramm wird er unter einem anderen Namen "
    "angezeigt oder gespeichert",
    "Attachment '{}' carries conflicting file names ({}) – depending on the mail program it is shown or saved under "
    "another name",
    "La pièce jointe « {} » porte des noms de fichier contradictoires ({}) – selon le logiciel de messagerie, elle est "
    "affichée ou enregistrée sous un autre nom",
    "El archivo adjunto «{}» lleva nombres de archivo contradictorios ({}) – según el programa de correo se muestra o "
    "se guarda con otro nombre",
    "L'allegato '{}' porta nomi di file contrastanti ({}) – a seconda del programma di posta viene mostrato o salvato "
    "con un altro nome"};
constexpr Texts kPastParserLimits{
    "Aufbau der Mail überschreitet die Grenzen des Parsers (Kopfzeilen, Teile oder Verschachtelung) – Anhänge und "
    "Inhalt konnten nicht vollständig geprüft werden",
    "The mail's structure is past the parser's limits (header lines, parts or nesting) – attachments and content "
    "could not be checked completely",
    "La structure du mail dépasse les limites de l'analyseur (lignes d'en-tête, parties ou imbrication) – les pièces "
    "jointes et le contenu n'ont pas pu être entièrement vérifiés",
    "La estructura del correo supera los límites del analizador (líneas de encabezado, partes o anidamiento) – no se "
    "pudieron verificar por completo los archivos adjuntos ni el contenido",
    "La struttura della mail supera i limiti del parser (righe di intestazione, parti o annidamento) – allegati e "
    "contenuto non hanno potuto essere controllati completamente"};
constexpr Texts kPartsUnknown{
    "nicht geprüft – der POP3-Server nennt Anhänge erst mit der ganzen Mail",
    "not checked – the POP3 server names attachments only with the whole mail",
    "non vérifié – le serveur POP3 ne nomme les pièces jointes qu'avec le mail entier",
    "no verificado – el servidor POP3 solo indica los archivos adjuntos con el correo completo",
    "non controllato – il server POP3 indica gli allegati solo con la mail intera"};
constexpr Texts kPartsTooLarge{
    "nicht geprüft – die Mail ist zu groß, um ihre Anhänge beim Scan abzurufen",
    "not checked – the mail is too large to fetch its attachments during the scan",
    "non vérifié – le mail est trop volumineux pour récupérer ses pièces jointes lors de l'analyse",
    "no verificado – el correo es demasiado grande para descargar sus archivos adjuntos durante el análisis",
    "non controllato – la mail è troppo grande per scaricarne gli allegati durante la scansione"};
// {} the number of findings kept.
constexpr Texts kKeptFromHeaderPass{"{} Fund/Funde aus der Prüfung der Kopfzeilen beibehalten",
                                    "{} finding(s) of the header check kept",
                                    "{} constat(s) de la vérification des en-têtes conservé(s)",
                                    "{} hallazgo(s) de la verificación de encabezados conservado(s)",
                                    "{} risultato/i del controllo delle intestazioni mantenuto/i"};
constexpr Texts kNoAttachments{"keine Anhänge", "no attachments", "aucune pièce jointe", "sin archivos adjuntos",
                               "nessun allegato"};
constexpr Texts kChecked{"{} Anhang/Anhänge geprüft: {} – {}", "{} attachment(s) checked: {} – {}",
                         "{} pièce(s) jointe(s) vérifiée(s) : {} – {}", "{} archivo(s) adjunto(s) verificado(s): {} – {}",
                         "{} allegato/i controllato/i: {} – {}"};
constexpr Texts kSuspicious{"{} auffällig", "{} suspicious", "{} suspect(s)", "{} sospechoso(s)", "{} sospetto/i"};
constexpr Texts kNoneSuspicious{"keine auffälligen Dateitypen", "no suspicious file types",
                                "aucun type de fichier suspect", "ningún tipo de archivo sospechoso",
                                "nessun tipo di file sospetto"};

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// What the desktop opens: compatibility forms folded ("．exe" is ".exe"), bidi
// controls gone (they only reorder what is shown), and the trailing dots,
// blanks and invisible characters dropped that Windows and most file managers
// drop when the file is saved or opened ("rechnung.exe." runs as an .exe).
std::string name_as_opened(std::string_view file_name) {
  std::u32string chars = code_points(without_bidi_controls(to_nfkc(file_name)));
  while (!chars.empty()) {
    const char32_t c = chars.back();
    if (c != '.' && !is_white_space(c) && !is_invisible(c) && !is_control(c)) break;
    chars.pop_back();
  }
  std::string out;
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

const FixedDetails kAttachmentsFixedDetails{&kNoAttachments, &kNoneSuspicious, &kPartsUnknown, &kPartsTooLarge};

std::optional<ScanFinding> classify_file_name(std::string_view file_name, Lang lang) {
  const std::string opened = name_as_opened(file_name);
  const std::string_view name = opened;
  const std::size_t last_dot = name.rfind('.');
  const std::string last = ascii_lower(last_dot == std::string_view::npos ? name : name.substr(last_dot + 1));
  const auto make = [](ThreatCategory category, float confidence, std::string reason) {
    return ScanFinding{category, confidence, std::move(reason), FindingStage::Heuristic};
  };
  if (last_dot != std::string_view::npos) {
    const std::size_t prev_dot = last_dot == 0 ? std::string_view::npos : name.rfind('.', last_dot - 1);
    const std::size_t from = prev_dot == std::string_view::npos ? 0 : prev_dot + 1;
    const std::string previous = ascii_lower(name.substr(from, last_dot - from));
    if (listed_in(kDecoyExtensions, previous) && (listed_in(kDangerousExtensions, last) || listed_in(kMacroExtensions, last)))
      return make(ThreatCategory::MalwareAttachment, 0.85f, fill(kDoubleExtensionReason, lang, {name, previous, last}));
  }
  if (listed_in(kDangerousExtensions, last))
    return make(ThreatCategory::MalwareAttachment, 0.6f, fill(kRiskyTypeReason, lang, {name, last}));
  if (listed_in(kMacroExtensions, last))
    return make(ThreatCategory::OfficeMalware, 0.6f, fill(kMacroReason, lang, {name, last}));
  return std::nullopt;
}

// The last part of a name as the desktop opens it, in ASCII lower case.
std::string opened_extension(std::string_view file_name) {
  const std::string opened = name_as_opened(file_name);
  const std::size_t dot = opened.rfind('.');
  return ascii_lower(dot == std::string::npos ? std::string_view() : std::string_view(opened).substr(dot + 1));
}

}  // namespace

std::optional<ScanFinding> conflicting_names_finding(const MailAttachment& attachment, Lang lang) {
  if (attachment.other_names.empty()) return std::nullopt;
  std::vector<std::string> all{without_bidi_controls(attachment.file_name)};
  const std::string extension = opened_extension(attachment.file_name);
  bool other_type = false;
  for (const std::string& other : attachment.other_names) {
    all.push_back(without_bidi_controls(other));
    other_type = other_type || opened_extension(other) != extension;
  }
  // Another file type under another name is a disguise; names that differ only
  // before the ending are mostly a mail program's plain fallback beside its
  // RFC 2231 form ("Rechnung_M_rz.pdf" beside "Rechnung_März.pdf").
  return ScanFinding{other_type ? ThreatCategory::MalwareAttachment : ThreatCategory::ObfuscatedSpam,
                     other_type ? 0.6f : 0.2f, fill(kConflictingNamesReason, lang, {all.front(), join(all, " / ")}),
                     FindingStage::Heuristic};
}

std::optional<ScanFinding> classify_attachment(const MailAttachment& attachment, Lang lang) {
  std::optional<ScanFinding> worst = classify_file_name(attachment.file_name, lang);
  for (const std::string& other : attachment.other_names) {
    std::optional<ScanFinding> finding = classify_file_name(other, lang);
    if (finding && (!worst || finding->confidence > worst->confidence)) worst = std::move(finding);
  }
  return worst;
}

CheckReport check_message_attachments(const MailMessage& message, Lang lang) {
  if (!message.parts_unknown || message.past_parser_limits)
    return check_attachments(message.attachments, lang, message.past_parser_limits);
  CheckReport report = new_check_report(check_id::kAttachments, lang);
  report.ran = false;
  report.detail = std::string((message.parts_too_large ? kPartsTooLarge : kPartsUnknown).in(lang));
  return report;
}

CheckReport merge_attachment_reports(CheckReport whole, const CheckReport& header, Lang lang) {
  if (!whole.ran) return header;
  std::size_t kept = 0;
  for (const ScanFinding& finding : header.findings) {
    if (std::ranges::find(whole.findings, finding) != whole.findings.end()) continue;
    whole.findings.push_back(finding);
    ++kept;
  }
  if (kept > 0) whole.detail = fill("{} ({})", {whole.detail, fill(kKeptFromHeaderPass, lang, {std::to_string(kept)})});
  return whole;
}

CheckReport check_attachments(std::span<const MailAttachment> attachments, Lang lang, bool past_parser_limits) {
  CheckReport report = new_check_report(check_id::kAttachments, lang);
  // Fail closed: what could not be read may hide what this check looks for.
  // Confidence 0.6 puts the message in orange on its own.
  const auto with_limits_note = [&](std::string detail) {
    if (!past_parser_limits) return detail;
    report.findings.push_back(
        {ThreatCategory::ObfuscatedSpam, 0.6f, std::string(kPastParserLimits.in(lang)), FindingStage::Heuristic});
    return fill("{}; {}", {detail, kPastParserLimits.in(lang)});
  };
  if (attachments.empty()) {
    report.detail = with_limits_note(std::string(kNoAttachments.in(lang)));
    return report;
  }
  std::vector<std::string> names;
  for (const MailAttachment& a : attachments) {
    names.push_back(without_bidi_controls(a.file_name));  // shown in reading order, never reversed
    if (auto f = classify_attachment(a, lang)) report.findings.push_back(std::move(*f));
    if (auto f = conflicting_names_finding(a, lang)) report.findings.push_back(std::move(*f));
  }
  const std::string verdict = report.findings.empty()
                                  ? std::string(kNoneSuspicious.in(lang))
                                  : fill(kSuspicious, lang, {std::to_string(report.findings.size())});
  report.detail = with_limits_note(fill(kChecked, lang, {std::to_string(attachments.size()), join(names, ", "), verdict}));
  return report;
}

}  // namespace bjw
