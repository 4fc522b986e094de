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
      {"archive.7z", std::nullopt},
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
