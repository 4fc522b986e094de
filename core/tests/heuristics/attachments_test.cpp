#include "heuristics/attachments.h"

#include <gtest/gtest.h>

#include <string>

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
  // The detail lists the name the part is shown under.
  const MailAttachment two_names{"rechnung.pdf", "application/pdf", 1, {"rechnung.exe"}};
  EXPECT_EQ(check_attachments(std::span(&two_names, 1), kGerman).detail,
            "1 Anhang/Anhänge geprüft: rechnung.pdf – 1 auffällig");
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
  listed.past_parser_limits = true;
  EXPECT_EQ(check_message_attachments(listed, kGerman).findings.size(), 1u);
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
