#include "heuristics/attachments.h"
#include "mail/mail_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bjw {
namespace {

MailAttachment file(std::string name) { return {std::move(name), "application/octet-stream", 10}; }

TEST(Attachments, ClassifiesByTheLastTwoNameParts) {
  struct Row {
    std::string name;
    std::optional<ThreatCategory> category;
    float confidence = 0.0f;
  };
  const std::vector<Row> rows = {
      {"Rechnung.PDF.EXE", ThreatCategory::MalwareAttachment, 0.85f},
      {"report.pdf.docm", ThreatCategory::MalwareAttachment, 0.85f},
      {"report.docm", ThreatCategory::OfficeMalware, 0.6f},
      {"archive.tar.zip", ThreatCategory::MalwareAttachment, 0.6f},
      {"photo.jpg.html", ThreatCategory::MalwareAttachment, 0.85f},
      // Taken as the desktop opens them: trailing dots, blanks and invisible
      // characters dropped, compatibility forms folded, bidi controls gone.
      {"setup.exe.", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.exe.", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.exe ", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.exe\u200b", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.html\t", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.exe. . \u00a0\ufeff", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung\uff0eexe", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.\uff45\uff58\uff45", ThreatCategory::MalwareAttachment, 0.6f},
      {"rechnung.pdf\u202e.exe", ThreatCategory::MalwareAttachment, 0.85f},
      {"rechnung.ex\u202ee", ThreatCategory::MalwareAttachment, 0.6f},
      {"brief.pdf.", std::nullopt},
      {"...", std::nullopt},
      {"\u200b", std::nullopt},
      {"archive.7z", ThreatCategory::MalwareAttachment, 0.6f},
      {"EXE", ThreatCategory::MalwareAttachment, 0.6f},
      {".exe", ThreatCategory::MalwareAttachment, 0.6f},
      {"a..exe", ThreatCategory::MalwareAttachment, 0.6f},
      {"unbenannt", std::nullopt},
      {"brief.docx", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = classify_attachment(file(row.name), kEnglish);
    ASSERT_EQ(f.has_value(), row.category.has_value());
    if (!f) continue;
    EXPECT_EQ(f->category, *row.category);
    EXPECT_FLOAT_EQ(f->confidence, row.confidence);
  }
  EXPECT_EQ(classify_attachment(file("Rechnung.PDF.EXE"), kGerman)->reason,
            "Anhang 'Rechnung.PDF.EXE' verwendet eine doppelte Dateiendung ('.pdf.exe') – klassisches "
            "Verschleierungsmuster");
  EXPECT_EQ(classify_attachment(file("rechnung.pdf\u202e.exe."), kEnglish)->reason,
            "Attachment 'rechnung.pdf.exe' uses a double file extension ('.pdf.exe') – a classic obfuscation pattern");
  EXPECT_EQ(classify_attachment(file("x.JS"), kFrench)->reason,
            "La pièce jointe « x.JS » a un type de fichier à risque « .js »");
  EXPECT_EQ(classify_attachment(file("m.xlsm"), kSpanish)->reason,
            "El archivo adjunto «m.xlsm» es un documento de Office con macros (.xlsm)");
}

// The types that run on a Linux desktop, today's Windows droppers and the
// archives, each in its class; the double-extension rule takes them all.
TEST(Attachments, TypesThatRunOnThisDesktopAndTodaysDroppers) {
  struct Row {
    std::string_view extension;
    ThreatCategory category;
  };
  constexpr ThreatCategory kMalware = ThreatCategory::MalwareAttachment;
  const Row rows[] = {
      {"desktop", kMalware}, {"sh", kMalware},    {"bash", kMalware},     {"AppImage", kMalware}, {"run", kMalware},
      {"deb", kMalware},     {"rpm", kMalware},   {"flatpakref", kMalware}, {"one", kMalware},    {"xll", kMalware},
      {"chm", kMalware},     {"mht", kMalware},   {"jse", kMalware},      {"msc", kMalware},      {"msix", kMalware},
      {"appx", kMalware},    {"url", kMalware},   {"reg", kMalware},      {"iqy", kMalware},      {"slk", kMalware},
      {"settingcontent-ms", kMalware}, {"library-ms", kMalware}, {"search-ms", kMalware}, {"svg", kMalware},
      {"7z", kMalware},      {"rar", kMalware},   {"xlam", ThreatCategory::OfficeMalware},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    const auto single = classify_attachment(file("datei." + std::string(row.extension)), kGerman);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->category, row.category);
    EXPECT_FLOAT_EQ(single->confidence, 0.6f);
    const auto dressed = classify_attachment(file("rechnung.pdf." + std::string(row.extension)), kGerman);
    ASSERT_TRUE(dressed.has_value());
    EXPECT_FLOAT_EQ(dressed->confidence, 0.85f);
  }
  EXPECT_FALSE(classify_attachment(file("notes.shx"), kGerman));
}

// The providers' table holds each published list whole (54 Gmail, 133 Outlook
// on the web, 53 Defender types; 165 in all) and nothing else; our own
// additions do not repeat it.
TEST(Attachments, TheProviderTableHoldsEachPublishedListWhole) {
  struct Row {
    std::string_view extension;
    std::string_view sources;
  };
  const Row table[] = {
#define X(extension, kind, source) {extension, source},
#include "heuristics/data/blocked_attachment_types.inc"
#undef X
  };
  const std::string_view own[] = {
#define X(extension, kind, reason) extension,
#include "heuristics/data/attachment_types_own.inc"
#undef X
  };
  EXPECT_EQ(std::size(table), 165u);
  const auto on = [&](std::string_view extension, char list) {
    for (const Row& row : table)
      if (row.extension == extension) return row.sources.find(list) != std::string_view::npos;
    return false;
  };
  struct List {
    char letter;
    std::size_t count;
    std::vector<std::string_view> members;
  };
  const List lists[] = {
      {'G', 54, {"ade", "diagpkg", "ex_", "msixbundle", "nsh", "vhd", "xll"}},
      {'O', 133, {"appcontent-ms", "cdxml", "mhtml", "printerexport", "pyzw", "settingcontent-ms", "udl", "xnk"}},
      {'D', 53, {"ace", "docm", "kext", "library", "macho", "ppam", "uif", "z"}},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(std::string(1, list.letter));
    EXPECT_EQ(std::count_if(std::begin(table), std::end(table),
                            [&](const Row& row) { return row.sources.find(list.letter) != std::string_view::npos; }),
              static_cast<std::ptrdiff_t>(list.count));
    for (std::string_view member : list.members) EXPECT_TRUE(on(member, list.letter)) << member;
  }
  for (const Row& row : table) EXPECT_FALSE(row.sources.empty()) << row.extension;
  EXPECT_FALSE(on("diagpack", 'G'));  // not a type: the Gmail list names diagpkg
  for (std::string_view extension : own)
    EXPECT_TRUE(std::none_of(std::begin(table), std::end(table),
                             [&](const Row& row) { return row.extension == extension; }))
        << extension;
}

// Every type of the providers' published block lists and of our own
// additions is rated, macros as Office malware; the ones a sender used to get
// through with are named.
TEST(Attachments, EveryTypeOfTheBlockListsAndOurAdditions) {
  struct Listed {
    std::string_view extension;
    bool macro;
  };
  enum Kind { Program, Macro, Archive, Html };
  const Listed listed[] = {
#define X(extension, kind, source) {extension, kind == Macro},
#include "heuristics/data/blocked_attachment_types.inc"
#include "heuristics/data/attachment_types_own.inc"
#undef X
  };
  ASSERT_EQ(std::size(listed), 199u);
  for (const Listed& row : listed) {
    SCOPED_TRACE(row.extension);
    const auto f = classify_attachment(file("rechnung." + std::string(row.extension)), kGerman);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->category, row.macro ? ThreatCategory::OfficeMalware : ThreatCategory::MalwareAttachment);
  }
  for (std::string_view extension : {"vbe", "wsh", "scf", "application", "appref-ms", "ppsm", "xlsb", "cab", "tgz",
                                     "shtml", "xhtml", "VBE"}) {
    SCOPED_TRACE(extension);
    EXPECT_TRUE(classify_attachment(file("rechnung." + std::string(extension)), kGerman).has_value());
  }
}

// What a part's bytes are (content_extension), against what its names say.
TEST(Attachments, TheBytesTypeWhereTheNameIsMissingOrSaysAnother) {
  struct Row {
    std::string name;
    std::string content;  // content_extension
    std::vector<std::string> other_names;
    std::optional<float> confidence;  // of the finding, MalwareAttachment
    std::string reason;
  };
  const Row rows[] = {
      {"rechnung.pdf", "exe", {}, 0.85f, "Attachment 'rechnung.pdf' is a '.exe' file by its content, not what its name says"},
      {"bild.png", "html", {}, 0.85f, "Attachment 'bild.png' is a '.html' file by its content, not what its name says"},
      {"unbenannt.exe", "exe", {}, 0.6f, "Attachment 'unbenannt.exe' has a risky file type '.exe'"},
      {"setup.exe", "exe", {}, 0.6f, "Attachment 'setup.exe' has a risky file type '.exe'"},
      {"rechnung.pdf", "exe", {"rechnung.exe"}, 0.6f, "Attachment 'rechnung.exe' has a risky file type '.exe'"},
      {"brief.docx", "zip", {}, std::nullopt, ""},   // an Office document is a zip inside
      {"rechnung.pdf", "pdf", {}, std::nullopt, ""},
      {"rechnung.pdf", "", {}, std::nullopt, ""},     // not read: an IMAP listing
      {"notiz.txt", "txt", {}, std::nullopt, ""},
      {"daten.txt", "zip", {}, 0.85f, "Attachment 'daten.txt' is a '.zip' file by its content, not what its name says"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.content);
    MailAttachment a = file(row.name);
    a.content_extension = row.content;
    a.other_names = row.other_names;
    const auto f = classify_attachment(a, kEnglish);
    ASSERT_EQ(f.has_value(), row.confidence.has_value());
    if (!f) continue;
    EXPECT_EQ(f->category, ThreatCategory::MalwareAttachment);
    EXPECT_FLOAT_EQ(f->confidence, *row.confidence);
    EXPECT_EQ(f->reason, row.reason);
  }
}

// A message whose parts readers can see otherwise: a finding of its own, also
// where the listing knows no parts.
TEST(Attachments, AmbiguousPartsAreAFindingOfTheirOwn) {
  for (const bool parts_unknown : {false, true}) {
    MailMessage message;
    message.ambiguous_parts = true;
    message.parts_unknown = parts_unknown;
    const CheckReport report = check_message_attachments(message, kEnglish);
    EXPECT_TRUE(report.ran);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].category, ThreatCategory::ObfuscatedSpam);
    EXPECT_FLOAT_EQ(report.findings[0].confidence, 0.6f);
    EXPECT_EQ(report.findings[0].reason, "Ambiguous structure: a part with several Content-Type fields or an invalid "
                                         "boundary – mail programs see different attachments");
  }
  // Not fetched whole for the other readings: that too is a finding, beside the server's reading's.
  MailMessage message;
  message.ambiguous_parts = true;
  message.not_read_whole = true;
  message.attachments = {file("rechnung.exe")};
  const CheckReport report = check_message_attachments(message, kEnglish);
  ASSERT_EQ(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[0].reason, "Attachment 'rechnung.exe' has a risky file type '.exe'");
  EXPECT_EQ(report.findings[2].category, ThreatCategory::ObfuscatedSpam);
  EXPECT_FLOAT_EQ(report.findings[2].confidence, 0.6f);
  EXPECT_EQ(report.findings[2].reason, "The mail could not be fetched whole for the other readings of its structure "
                                       "(too large, or refused by the server) – only the attachments the server lists "
                                       "were checked");
  message.ambiguous_parts = false;  // nothing to read otherwise: nothing missed
  EXPECT_EQ(check_message_attachments(message, kEnglish).findings.size(), 1u);
}

// The files inside a winmail.dat are rated like attachments and listed with it.
TEST(Attachments, TheFilesOfAWinmailDatAreRated) {
  MailAttachment winmail = file("winmail.dat");
  winmail.inner = {file("rechnung.exe"), file("brief.txt")};
  const std::vector<MailAttachment> list = {winmail};
  const CheckReport report = check_attachments(list, kEnglish);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].reason, "Attachment 'rechnung.exe' has a risky file type '.exe'");
  EXPECT_NE(report.detail.find("winmail.dat/rechnung.exe"), std::string::npos) << report.detail;
}

// A part may carry several names ("filename" twice, a "name" beside it):
// each is rated, the strongest finding counts and names the file it rates.
TEST(Attachments, EveryNameOfAPartIsRatedAndTheWorstCounts) {
  struct Row {
    std::string name;
    MailAttachment attachment;
    std::optional<float> confidence;
    std::string reason_names;
  };
  const Row rows[] = {
      {"harmless shown name, risky other", {"rechnung.pdf", "application/pdf", 1, {"rechnung.exe"}}, 0.6f,
       "'rechnung.exe'"},
      {"double extension beats a risky shown name", {"a.exe", "application/pdf", 1, {"a.pdf.exe"}}, 0.85f,
       "'a.pdf.exe'"},
      {"equal findings: the shown name's", {"a.exe", "application/pdf", 1, {"b.exe"}}, 0.6f, "'a.exe'"},
      {"no name risky", {"a.pdf", "application/pdf", 1, {"a.txt", "unbenannt"}}, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = classify_attachment(row.attachment, kGerman);
    ASSERT_EQ(f.has_value(), row.confidence.has_value());
    if (!f) continue;
    EXPECT_FLOAT_EQ(f->confidence, *row.confidence);
    EXPECT_NE(f->reason.find(row.reason_names), std::string::npos) << f->reason;
  }
  // The detail lists the name the part is shown under; the names' conflict is a finding of its own.
  const MailAttachment two_names{"rechnung.pdf", "application/pdf", 1, {"rechnung.exe"}};
  EXPECT_EQ(check_attachments(std::span(&two_names, 1), kGerman).detail,
            "1 Anhang/Anhänge geprüft: rechnung.pdf – 2 auffällig");
}

// A part whose fields name it differently: which name a mail program shows
// and saves is its own choice. Another file type is a disguise; another name
// of the same type is mostly a plain fallback beside the RFC 2231 form.
TEST(Attachments, ConflictingNamesAreAFindingOfTheirOwn) {
  struct Row {
    std::string name;
    MailAttachment attachment;
    std::optional<ThreatCategory> category;
    float confidence = 0.0f;
  };
  const Row rows[] = {
      {"another type", {"rechnung.pdf", "application/pdf", 1, {"rechnung.exe"}}, ThreatCategory::MalwareAttachment, 0.6f},
      {"another type, both harmless", {"bild.jpg", "image/jpeg", 1, {"bild.png"}}, ThreatCategory::MalwareAttachment, 0.6f},
      // Names a mail program shows alike are one name.
      {"the same name in another case", {"a.PDF", "application/pdf", 1, {"a.pdf"}}, std::nullopt},
      {"letter case", {"PATCH", "text/plain", 1, {"patch"}}, std::nullopt},
      {"NFC and NFD", {"Rechn\xC3\xBCng.pdf", "application/pdf", 1, {"Rechnu\xCC\x88ng.pdf"}}, std::nullopt},
      {"a path in front", {"image001.png", "image/png", 1, {"./MassMail-1509_files/image001.png"}}, std::nullopt},
      {"a Windows path, its backslashes quoted away",
       {"J:\\Shun Tai-Cap\\Filter Cap.JPG", "image/jpeg", 1, {"J:Shun Tai-CapFilter Cap.JPG"}}, std::nullopt},
      {"a path in front of another type", {"a.pdf", "application/pdf", 1, {"C:\\x\\a.exe"}},
       ThreatCategory::MalwareAttachment, 0.6f},
      {"a plain fallback beside the Unicode name", {"Rechnung_März.pdf", "application/pdf", 1, {"Rechnung_M_rz.pdf"}},
       ThreatCategory::ObfuscatedSpam, 0.2f},
      {"a trailing dot opens as the same type", {"a.exe", "application/pdf", 1, {"a.exe."}},
       ThreatCategory::ObfuscatedSpam, 0.2f},
      {"one name", {"rechnung.pdf", "application/pdf", 1, {}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = conflicting_names_finding(row.attachment, kGerman);
    ASSERT_EQ(f.has_value(), row.category.has_value());
    if (!f) continue;
    EXPECT_EQ(f->category, *row.category);
    EXPECT_FLOAT_EQ(f->confidence, row.confidence);
  }
  const MailAttachment disguised{"rechnung.pdf", "application/pdf", 1, {"rechnung\u202e.exe"}};
  const std::string texts[] = {
      "Anhang 'rechnung.pdf' trägt widersprüchliche Dateinamen (rechnung.pdf / rechnung.exe) – je nach Mailprogramm "
      "wird er unter einem anderen Namen angezeigt oder gespeichert",
      "Attachment 'rechnung.pdf' carries conflicting file names (rechnung.pdf / rechnung.exe) – depending on the mail "
      "program it is shown or saved under another name",
      "La pièce jointe « rechnung.pdf » porte des noms de fichier contradictoires (rechnung.pdf / rechnung.exe) – selon "
      "le logiciel de messagerie, elle est affichée ou enregistrée sous un autre nom",
      "El archivo adjunto «rechnung.pdf» lleva nombres de archivo contradictorios (rechnung.pdf / rechnung.exe) – según "
      "el programa de correo se muestra o se guarda con otro nombre",
      "L'allegato 'rechnung.pdf' porta nomi di file contrastanti (rechnung.pdf / rechnung.exe) – a seconda del "
      "programma di posta viene mostrato o salvato con un altro nome"};
  for (const Lang lang : {kGerman, kEnglish, kFrench, kSpanish, kItalian})
    EXPECT_EQ(conflicting_names_finding(disguised, lang)->reason, texts[lang]);
  // Beside the rating of the worst name: .exe at 0.6 and the conflict at 0.6.
  const CheckReport r = check_attachments(std::span(&disguised, 1), kGerman);
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[1].reason, texts[kGerman]);
}

// The whole message's report replaces the header pass's, but keeps what the
// header pass found; a whole-message check that did not run changes nothing.
TEST(Attachments, TheWholeMessageKeepsTheHeaderPasssFindings) {
  const MailAttachment exe = file("rechnung.exe");
  const MailAttachment pdf = file("rechnung.pdf");
  const CheckReport header = check_attachments(std::span(&exe, 1), kGerman);
  ASSERT_EQ(header.findings.size(), 1u);

  CheckReport merged = merge_attachment_reports(check_attachments(std::span(&pdf, 1), kGerman), header, kGerman);
  EXPECT_EQ(merged.findings, header.findings);
  EXPECT_EQ(merged.detail,
            "1 Anhang/Anhänge geprüft: rechnung.pdf – keine auffälligen Dateitypen (1 Fund/Funde aus der Prüfung der "
            "Kopfzeilen beibehalten)");
  EXPECT_EQ(merge_attachment_reports(check_attachments(std::span(&pdf, 1), kEnglish), header, kEnglish).detail,
            "1 attachment(s) checked: rechnung.pdf – no suspicious file types (1 finding(s) of the header check kept)");

  // The same finding twice is one; a merge of the merge keeps the note once.
  const CheckReport whole = check_attachments(std::span(&exe, 1), kGerman);
  EXPECT_EQ(merge_attachment_reports(whole, header, kGerman), whole);
  EXPECT_EQ(merge_attachment_reports(check_attachments(std::span(&pdf, 1), kGerman), merged, kGerman), merged);

  MailMessage too_large{.id = "u1", .parts_unknown = true, .parts_too_large = true};
  EXPECT_EQ(merge_attachment_reports(check_message_attachments(too_large, kGerman), header, kGerman), header);
}

// A POP3 listing has no part structure: the check says it did not run, in
// place of a "no attachments" it cannot know; a limits note still counts.
TEST(Attachments, WithoutPartStructureTheCheckDoesNotRun) {
  MailMessage listed{.id = "u1", .parts_unknown = true};
  for (const Lang lang : {kGerman, kEnglish, kFrench, kSpanish, kItalian}) {
    const CheckReport r = check_message_attachments(listed, lang);
    EXPECT_FALSE(r.ran);
    EXPECT_TRUE(r.findings.empty());
    EXPECT_NE(r.detail, check_attachments({}, lang).detail);
  }
  EXPECT_EQ(check_message_attachments(listed, kGerman).detail,
            "nicht geprüft – der POP3-Server nennt Anhänge erst mit der ganzen Mail");
  // Announced, but too large to be fetched whole during the scan.
  MailMessage large{.id = "u2", .parts_unknown = true, .parts_too_large = true};
  const std::string too_large[] = {
      "nicht geprüft – die Mail ist zu groß, um ihre Anhänge beim Scan abzurufen",
      "not checked – the mail is too large to fetch its attachments during the scan",
      "non vérifié – le mail est trop volumineux pour récupérer ses pièces jointes lors de l'analyse",
      "no verificado – el correo es demasiado grande para descargar sus archivos adjuntos durante el análisis",
      "non controllato – la mail è troppo grande per scaricarne gli allegati durante la scansione"};
  for (const Lang lang : {kGerman, kEnglish, kFrench, kSpanish, kItalian}) {
    const CheckReport r = check_message_attachments(large, lang);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.detail, too_large[lang]);
  }
  listed.past_parser_limits = true;
  EXPECT_EQ(check_message_attachments(listed, kGerman).findings.size(), 1u);
  // A mail whose answer could not be read: the same orange finding, saying so.
  const CheckReport unreadable = check_message_attachments(unreadable_mail_message("u3"), kEnglish);
  ASSERT_EQ(unreadable.findings.size(), 1u);
  EXPECT_FLOAT_EQ(unreadable.findings[0].confidence, 0.6f);
  EXPECT_EQ(unreadable.detail,
            "no attachments; The mail could not be read (the server's answer was not readable) – content and "
            "attachments were not checked; the mail can be opened and deleted");
  const MailMessage whole{.id = "u1", .attachments = {file("rechnung.exe")}};
  const CheckReport rated = check_message_attachments(whole, kGerman);
  EXPECT_TRUE(rated.ran);
  EXPECT_EQ(rated.findings.size(), 1u);
}

TEST(Attachments, ReportDetail) {
  const std::vector<MailAttachment> three = {file("a.pdf"), file("b.exe"), file("c.txt")};
  CheckReport r = check_attachments(three, kGerman);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.label, "Anhänge");
  EXPECT_EQ(r.detail, "3 Anhang/Anhänge geprüft: a.pdf, b.exe, c.txt – 1 auffällig");
  ASSERT_EQ(r.findings.size(), 1u);
  r = check_attachments(std::vector<MailAttachment>{file("a.pdf")}, kEnglish);
  EXPECT_EQ(r.detail, "1 attachment(s) checked: a.pdf – no suspicious file types");
  r = check_attachments(std::vector<MailAttachment>{file("rechnung\u202efdp.exe")}, kGerman);
  EXPECT_EQ(r.detail, "1 Anhang/Anhänge geprüft: rechnungfdp.exe – 1 auffällig");
  r = check_attachments({}, kGerman);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.detail, "keine Anhänge");
}

}  // namespace
}  // namespace bjw
