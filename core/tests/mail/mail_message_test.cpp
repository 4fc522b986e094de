#include "mail/mail_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "mail/imap_bodystructure.h"
#include "mail/mime.h"
#include "mail/tnef.h"
#include "text/unicode.h"
#include "attachment_fixtures.h"
#include "test_places.h"

namespace bjw {
namespace {

using Pair = std::pair<std::string, std::string>;
using test::base64_of;
using test::tiny_program;
using test::tnef_stream;
}  // namespace

void PrintTo(const MailAttachment& a, std::ostream* os) {
  *os << "{" << a.file_name << ", " << a.content_type << ", " << a.size_bytes;
  for (const std::string& other : a.other_names) *os << ", also " << other;
  *os << "}";
}

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(bjw::places::test_data) + "/mail/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

MailMessage from_headers(const std::string& block) {
  auto message = mail_message_from_headers("7", block, {});
  EXPECT_TRUE(message.has_value()) << block;
  return message.value_or(MailMessage{});
}

TEST(MailMessageFields, SenderSubjectAndDateFromTheLastField) {
  struct Row {
    std::string block;
    std::string from_address;
    std::optional<std::string> from_name;
    std::string subject;
    std::optional<std::int64_t> received_at;
  };
  const Row rows[] = {
      {"From: Anna Muster <Anna.Muster@Example.de>\r\nSubject: Hallo\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n",
       "Anna.Muster@Example.de", "Anna Muster", "Hallo", 1057049557},
      {"From: bob@example.org\nDate: Mon, 15 Jan 2024 09:00:00 -0500\n", "bob@example.org", std::nullopt, "",
       1705327200},
      {"To: anna@example.de\n", "", std::nullopt, "", std::nullopt},
      {"From: =?utf-8?q?J=C3=BCrgen_K=2E?= <j@example.de>\nSubject: =?iso-8859-1?q?Gr=FC=DFe?=\n", "j@example.de",
       "J\u00fcrgen K.", "Gr\u00fc\u00dfe", std::nullopt},
      // The last From, Subject and Date count; a later bad Date is not replaced by an earlier good one.
      {"From: a@x.example\nSubject: eins\nDate: Tue, 1 Jul 2003 10:52:37 +0200\nFrom: B <b@y.example>\n"
       "Subject: zwei\nDate: irgendwann\n",
       "b@y.example", "B", "zwei", std::nullopt},
      // Domains stay as the message writes them: punycode as punycode, Unicode as Unicode.
      {"From: info@xn--bcher-kva.example\n", "info@xn--bcher-kva.example", std::nullopt, "", std::nullopt},
      {"From: info@b\u00fccher.example\n", "info@b\u00fccher.example", std::nullopt, "", std::nullopt},
      {"date: kein Datum\n", "", std::nullopt, "", std::nullopt},
      // Obsolete zone names, two-digit years and no zone at all (UTC, whatever the local zone).
      {"Date: Tue, 1 Jul 2003 10:52:37 EST\n", "", std::nullopt, "", 1057074757},
      {"Date: 1 Jul 03 10:52:37 GMT\n", "", std::nullopt, "", 1057056757},
      {"Date: Tue, 1 Jul 2003 10:52:37\n", "", std::nullopt, "", 1057056757},
      {"Date: 32 Jul 2003 10:52:37 +0200\n", "", std::nullopt, "", std::nullopt},
      // Groups: the first mailbox of the first group that has one.
      {"From: leer:;, Team: Carla <c@z.example>, d@z.example;\n", "c@z.example", "Carla", "", std::nullopt},
      {"From: undisclosed-recipients:;\n", "", std::nullopt, "", std::nullopt},
      {"From: \"\" <e@x.example>\n", "e@x.example", std::nullopt, "", std::nullopt},
      // Undeclared 8-bit bytes in the sender are decoded, not a reason to lose the sender.
      {"From: J\xfcrgen <j\xfc@example.de>\n", "j\u00fc@example.de", "J\u00fcrgen", "", std::nullopt},
  };
  // A local zone far from UTC must not shift dates without a zone.
  struct LocalZone {
    std::optional<std::string> saved;
    LocalZone() {
      if (const char* tz = std::getenv("TZ")) saved = tz;
      setenv("TZ", "America/New_York", 1);
      tzset();
    }
    ~LocalZone() {
      saved ? setenv("TZ", saved->c_str(), 1) : unsetenv("TZ");
      tzset();
    }
  } zone;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.block);
    const MailMessage m = from_headers(row.block);
    EXPECT_EQ(m.id, "7");
    EXPECT_EQ(m.from_address, row.from_address);
    EXPECT_EQ(m.from_name, row.from_name);
    EXPECT_EQ(m.subject, row.subject);
    EXPECT_EQ(m.received_at, row.received_at);
  }
}

TEST(MailMessageFields, RawHeadersInOrderTrimmedAndNamedInStandardForm) {
  const MailMessage m = from_headers(
      "Received: from a by b; Mon, 15 Jan 2024 09:00:00 -0500\r\n"
      "subject:   =?utf-8?q?Hall=C3=B6?=  \r\n"
      "dkim-signature: v=1; a=rsa-sha256;\r\n\tbh=abc\r\n"
      "content-type: text/plain;\r\n\tcharset=utf-8\r\n"
      "x-mAiler: Ratware 1.0\r\n"
      "X-Latin: Gr\xfc\xdf" "e\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "REPLY-TO: r@example.org\r\n\r\nbody\r\n");
  const std::vector<Pair> want = {
      {"Received", "from a by b; Mon, 15 Jan 2024 09:00:00 -0500"},
      {"Subject", "=?utf-8?q?Hall=C3=B6?="},  // raw, not decoded
      {"DKIM-Signature", "v=1; a=rsa-sha256;\r\n\tbh=abc"},
      {"Content-Type", "text/plain;\r\n\tcharset=utf-8"},
      {"x-mAiler", "Ratware 1.0"},
      {"Content-Transfer-Encoding", "8bit"},
      {"Reply-To", "r@example.org"},
  };
  EXPECT_EQ(m.headers, want);
  EXPECT_EQ(m.subject, "Hall\u00f6");
}

TEST(MailMessageFromHeaders, HasNoBodiesWhateverTheBlockHolds) {
  const std::vector<MailAttachment> listed = {{"a.pdf", "application/pdf", 12}};
  const auto m = mail_message_from_headers("42", fixture("attachments.eml"), listed);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->body_text, "");
  EXPECT_EQ(m->body_html, std::nullopt);
  EXPECT_EQ(m->attachments, listed);
  EXPECT_EQ(m->from_address, "bob@example.org");
  EXPECT_EQ(mail_message_from_headers("1", "", listed), std::nullopt);
  EXPECT_EQ(mail_message_from_headers("1", "no header here\n\nbody", listed), std::nullopt);
}

TEST(MailMessageFromRaw, BodiesAndAttachments) {
  struct Row {
    std::string file;
    std::string body_text;
    std::optional<std::string> body_html;
    std::vector<MailAttachment> attachments;
  };
  const Row rows[] = {
      {"html_only.eml", "Gr\u00fc\u00dfe & mehr\nJetzt",
       "<html><head><style>p {color:red}</style></head><body><p>Gr\u00fc\u00dfe &amp; mehr</p>"
       "<script>alert(1)</script><a href=\"https://x.example\">Jetzt</a></body></html>\r\n",
       {}},
      {"text_only_latin1.eml", "Gr\u00fc\u00dfe <Anna> & Co\nZeile 2\n",
       "Gr\u00fc\u00dfe &lt;Anna&gt; &amp; Co<br>\nZeile 2<br>\n", {}},
      {"undeclared_8bit.eml", "Gr\u00fc\u00dfe ohne Zeichensatz\n", "Gr\u00fc\u00dfe ohne Zeichensatz<br>\n", {}},
      {"only_attachment.eml", "", std::nullopt, {{"rechnung.pdf", "application/pdf", 9}}},
      {"attachments.eml", "Hier die Unterlagen.", "<p>Hier die <b>Unterlagen</b>.</p>",
       {{"unbenannt", "application/octet-stream", 5},
        {"", "application/pdf", 4, {"ignored.pdf"}},
        {"notiz.txt", "application/octet-stream", 8},
        {"\u00dcbersicht 2024.xls", "application/vnd.ms-excel", 3, {"Geb\u00fchren.xls"}},
        {"unbenannt", "message/rfc822", 54}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto m = mail_message_from_raw("9", fixture(row.file));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->id, "9");
    EXPECT_EQ(m->body_text, row.body_text);
    EXPECT_EQ(m->body_html, row.body_html);
    // Only a message without an HTML part gets its text rendered as HTML.
    EXPECT_EQ(m->body_html_from_text, row.file.starts_with("text_only") || row.file.starts_with("undeclared"));
    EXPECT_EQ(m->attachments, row.attachments);
  }
}

TEST(AttachmentByIndex, SameListAsTheFullForm) {
  const std::string raw = fixture("attachments.eml");
  const auto full = mail_message_from_raw("1", raw);
  ASSERT_TRUE(full.has_value());
  for (std::size_t i = 0; i < full->attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const auto one = attachment_by_index(raw, i);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->first, full->attachments[i].file_name);
    EXPECT_EQ(one->second.size(), full->attachments[i].size_bytes);
  }
  EXPECT_EQ(attachment_by_index(raw, 0)->second, std::string("\0\1\2\3\4", 5));
  EXPECT_NE(attachment_by_index(raw, 4)->second.find("Subject: weitergeleitet"), std::string::npos);
  EXPECT_EQ(attachment_by_index(raw, full->attachments.size()), std::nullopt);
  EXPECT_EQ(attachment_by_index("", 0), std::nullopt);
}


// A part's type by its bytes: a nameless part is listed, shown and saved
// under a name that says what it is, and a named one keeps its name with the
// type its bytes are beside it, for the check.
TEST(AttachmentContent, TypeByTheBytesAndANameForTheNameless) {
  const std::string form = "<!DOCTYPE html>\n<html><body><form action=\"https://login.example/\" method=\"post\">"
                           "<input type=\"password\" name=\"pw\"></form></body></html>\n";
  struct Row {
    std::string name;
    std::string fields;  // the part's
    std::string content;  // its bytes
    std::string file_name, content_extension;
  };
  const Row rows[] = {
      {"a nameless program", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment",
       tiny_program(), "unbenannt.exe", "exe"},
      {"a nameless page with a form", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment",
       form, "unbenannt.html", "html"},
      {"a program under a PDF's name", "Content-Type: application/pdf; name=\"rechnung.pdf\"", tiny_program(),
       "rechnung.pdf", "exe"},
      {"bytes of no known type keep the plain name", "Content-Type: application/octet-stream",
       std::string("\0\1\2\3\4", 5), "unbenannt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Type: text/plain\r\n\r\nHallo\r\n--b\r\n" +
                            row.fields + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_of(row.content) +
                            "\r\n--b--\r\n";
    const auto full = mail_message_from_raw("1", raw);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->attachments.size(), 1u);
    EXPECT_EQ(full->attachments[0].file_name, row.file_name);
    EXPECT_EQ(full->attachments[0].content_extension, row.content_extension);
    const auto saved = attachment_by_index(raw, 0);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->first, row.file_name);
    EXPECT_EQ(saved->second, row.content);
    EXPECT_EQ(proposed_save_name(saved->first), row.file_name);
  }
  EXPECT_EQ(mime::content_extension(""), "");
}

// The files of a winmail.dat are listed with it, each named and typed by its bytes.
TEST(AttachmentContent, TheFilesOfAWinmailDat) {
  const std::string tnef = tnef_stream({{"rechnung.exe", tiny_program()}, {"brief.txt", "Hallo"}, {"", tiny_program()}});
  ASSERT_EQ(tnef_files(tnef).size(), 3u);
  for (const std::string type : {"application/ms-tnef; name=\"winmail.dat\"", "application/octet-stream; name=\"WINMAIL.DAT\""}) {
    SCOPED_TRACE(type);
    const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Type: text/plain\r\n\r\nHallo\r\n--b\r\nContent-Type: " + type +
                            "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_of(tnef) + "\r\n--b--\r\n";
    const auto full = mail_message_from_raw("1", raw);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->attachments.size(), 1u);
    const std::vector<MailAttachment>& inner = full->attachments[0].inner;
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner[0].file_name, "rechnung.exe");
    EXPECT_EQ(inner[0].content_extension, "exe");
    EXPECT_EQ(inner[0].size_bytes, tiny_program().size());
    EXPECT_EQ(inner[1].file_name, "brief.txt");
    EXPECT_EQ(inner[2].file_name, "unbenannt.exe");
  }
  // A stream of more files than are read: the first ones are rated, and the
  // mail is past the parser's limits, so what was left out cannot pass as harmless.
  for (const std::size_t count : {kMaxTnefFiles, kMaxTnefFiles + 1}) {
    SCOPED_TRACE(count);
    std::vector<std::pair<std::string, std::string>> many(count, {"a.txt", "x"});
    const std::string raw = "MIME-Version: 1.0\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" + base64_of(tnef_stream(many)) + "\r\n";
    const auto full = mail_message_from_raw("1", raw);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->attachments.size(), 1u);
    EXPECT_EQ(full->attachments[0].inner.size(), kMaxTnefFiles);
    EXPECT_EQ(full->past_parser_limits, count > kMaxTnefFiles);
  }
  // Not TNEF, or cut short: no files, no failure.
  EXPECT_TRUE(tnef_files("").empty());
  EXPECT_TRUE(tnef_files("MZ\x90\0garbage").empty());
  for (std::size_t size = 0; size < tnef.size(); ++size) (void)tnef_files(tnef.substr(0, size));
  std::string flipped = tnef;
  for (std::size_t at = 0; at < flipped.size(); at += 7) {
    flipped[at] = static_cast<char>(~flipped[at]);
    (void)tnef_files(flipped);
  }
}

// The view and the save number the files of the winmail.dat parts after the
// mail's own parts, part by part; the save reads each file's bytes again.
TEST(AttachmentContent, TheFilesOfTheWinmailDatsAreNumberedAfterTheParts) {
  const auto part = [](const std::string& type, const std::string& bytes) {
    return "--b\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_of(bytes) +
           "\r\n";
  };
  const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
                          part("application/pdf; name=\"a.pdf\"", "%PDF-1.4\n") +
                          part("application/ms-tnef; name=\"winmail.dat\"",
                               tnef_stream({{"rechnung.exe", tiny_program()}, {"brief.txt", "Hallo"}})) +
                          part("application/ms-tnef; name=\"winmail.dat\"", tnef_stream({{"b.exe", "MZ"}})) +
                          "--b--\r\n";
  const auto full = mail_message_from_raw("1", raw);
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->attachments.size(), 3u);
  const std::pair<InnerFileRef, std::size_t> numbered[] = {{{1, 0}, 3}, {{1, 1}, 4}, {{2, 0}, 5}};
  for (const auto& [ref, index] : numbered) {
    EXPECT_EQ(inner_file_index(*full, ref), index);
    const std::optional<InnerFileRef> at = inner_file_at(*full, index);
    ASSERT_TRUE(at.has_value()) << index;
    EXPECT_EQ(at->part, ref.part);
    EXPECT_EQ(at->file, ref.file);
  }
  for (const std::size_t none : {0u, 2u, 6u}) EXPECT_FALSE(inner_file_at(*full, none).has_value()) << none;
  EXPECT_EQ(inner_file_content(raw, {1, 0}), tiny_program());
  EXPECT_EQ(inner_file_content(raw, {1, 1}), "Hallo");
  EXPECT_EQ(inner_file_content(raw, {2, 0}), "MZ");
  EXPECT_EQ(inner_file_content(raw, {0, 0}), std::nullopt);  // a PDF holds no files
  EXPECT_EQ(inner_file_content(raw, {1, 2}), std::nullopt);
  EXPECT_EQ(inner_file_content(raw, {3, 0}), std::nullopt);
}

// The fields that readers take differently, in the header pass's block and the whole message alike.
TEST(AmbiguousParts, TwoContentTypesOrABoundaryOutsideTheGrammar) {
  const std::pair<std::string, bool> rows[] = {
      {"Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=\"b1\"", true},
      {"Content-Type: multipart/mixed; boundary=b1 (x)", true},
      {"Content-Type: multipart/mixed; boundary=b1 x", true},
      {"Content-Type: multipart/mixed; boundary=b1", false},
      {"Content-Type: multipart/mixed; boundary=b1 ; charset=x", false},
      {"Content-Type: multipart/mixed; boundary=\"b1 (x)\"", false},
      {"Content-Type: multipart/mixed;\r\n boundary=\"----=_Part_1\"", false},
      {"Content-Type: text/plain", false},
      {"", false},
  };
  for (const auto& [fields, ambiguous] : rows) {
    SCOPED_TRACE(fields);
    const std::string block = "From: a@example.org\r\nMIME-Version: 1.0\r\n" + fields + "\r\n\r\n";
    EXPECT_EQ(mime::ambiguous_fields(mime::header_block_fields(block)), ambiguous);
    const auto headers = mail_message_from_headers("1", block, {});
    ASSERT_TRUE(headers.has_value());
    EXPECT_EQ(headers->ambiguous_parts, ambiguous);
  }
  // One level down, in the whole message.
  const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n"
                          "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                          "--b1\r\nContent-Type: application/octet-stream; name=rechnung.exe\r\n\r\nMZ\r\n--b1--\r\n"
                          "--a--\r\n";
  const auto full = mail_message_from_raw("1", raw);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->ambiguous_parts);
  EXPECT_FALSE(mail_message_from_raw("1", fixture("attachments.eml"))->ambiguous_parts);
}

// Both readings of a message whose parts readers see otherwise are listed,
// each part once, and saved under the index the list gives: GMime's (the last
// Content-Type field decides) and a server's (the first decides, a boundary
// is its RFC 2045 token), also where the ambiguous part is hidden inside
// another one or inside a forwarded mail.
TEST(AmbiguousParts, EveryReadingsPartsAreListedAndSaved) {
  const std::string plain = "Content-Type: text/plain\r\n";
  const auto mixed = [](std::string_view b) { return fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n", b); };
  const auto exe = [](std::string_view b, std::string_view name) {
    return fmt::format("\r\n--{0}\r\nContent-Type: text/plain\r\n\r\nsiehe\r\n--{0}\r\nContent-Type: "
                       "application/octet-stream\r\nContent-Disposition: attachment; filename=\"{1}\"\r\n\r\nMZ{1}\r\n"
                       "--{0}--\r\n",
                       b, name);
  };
  const std::string top = "From: a@example.org\r\nMIME-Version: 1.0\r\n";
  const std::string outer = top + mixed("a") + "\r\n--a\r\n";
  struct Row {
    std::string name;
    std::string raw;
    std::vector<std::string> listed;
    bool cut = false;
  };
  const std::vector<Row> rows = {
      {"first field plain", top + plain + mixed("b1") + exe("b1", "a.exe"), {"a.exe"}},
      {"first field multipart", top + mixed("b1") + plain + exe("b1", "a.exe"), {"a.exe"}},
      {"one level down", outer + mixed("b1") + plain + exe("b1", "a.exe") + "--a--\r\n", {"a.exe"}},
      {"boundary with a comment", top + "Content-Type: multipart/mixed; boundary=b1 (x)\r\n" + exe("b1", "a.exe"),
       {"a.exe"}},
      {"folded comment", top + "Content-Type: multipart/mixed; boundary=b1\r\n (x); charset=x\r\n" + exe("b1", "a.exe"),
       {"a.exe"}},
      // Each reading sees a part of its own.
      {"both read a part", top + mixed("b2") + mixed("b1") + "\r\n--b1\r\nContent-Type: application/x-x\r\n"
                               "Content-Disposition: attachment; filename=\"b1.exe\"\r\n\r\nMZ\r\n--b2\r\n"
                               "Content-Type: application/x-x\r\nContent-Disposition: attachment; filename=\"b2.exe\"\r\n"
                               "\r\nMZ\r\n--b2--\r\n--b1--\r\n",
       {"b1.exe", "b2.exe"}},
      // The second reading's part holds another ambiguous one, which only it sees.
      {"nested", top + mixed("b1") + plain + "\r\n--b1\r\n" + mixed("b2") + plain + exe("b2", "innen.exe") + "--b1--\r\n",
       {"innen.exe"}},
      {"forwarded", outer + "Content-Type: message/rfc822\r\n\r\n" + top + mixed("b1") + plain + exe("b1", "a.exe") +
                        "--a--\r\n",
       {"a.exe", "unbenannt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto full = mail_message_from_raw("1", row.raw);
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->ambiguous_parts);
    EXPECT_EQ(full->past_parser_limits, row.cut);
    std::vector<std::string> listed;
    for (const MailAttachment& a : full->attachments) listed.push_back(a.file_name);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, row.listed);
    for (std::size_t i = 0; i < full->attachments.size(); ++i) {
      const auto saved = attachment_by_index(row.raw, i);
      ASSERT_TRUE(saved.has_value()) << i;
      EXPECT_EQ(saved->first, full->attachments[i].file_name);
      EXPECT_EQ(saved->second.size(), full->attachments[i].size_bytes);
      if (saved->first.ends_with(".exe")) {
        EXPECT_TRUE(saved->second.starts_with("MZ")) << saved->second;
      }
    }
    EXPECT_FALSE(attachment_by_index(row.raw, full->attachments.size()).has_value());
  }
  // Ambiguity nested deeper than the rounds of the second reading go: read as far as they went, and said so.
  std::string deep = "Content-Type: application/x-x; name=\"tief.exe\"\r\n\r\nMZ\r\n";
  for (int level = mime::kMaxRereads + 1; level >= 0; --level) {
    const std::string b = fmt::format("n{}", level);
    deep = mixed(b) + plain + "\r\n--" + b + "\r\n" + deep + "\r\n--" + b + "--\r\n";
  }
  const auto full = mail_message_from_raw("1", top + deep);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->past_parser_limits);
}

// Each standard form of a part's file name, in the parsed message and in an
// IMAP listing that hands the same parameters on undecoded: one name for the
// view and the save, the others kept for the checks.
// Two readings of one part: alike by every name, the nameless one of the whole
// mail ("unbenannt" and the type its bytes give) alike with the listing's.
TEST(AttachmentNames, NamedAlikeInTwoReadings) {
  const auto part = [](std::string name, std::vector<std::string> others = {}, std::string ending = {}) {
    MailAttachment a(std::move(name), "application/octet-stream", 2);
    a.other_names = std::move(others);
    a.content_extension = std::move(ending);
    return a;
  };
  const std::tuple<MailAttachment, MailAttachment, bool> rows[] = {
      {part("rechnung.exe", {"rechnung.pdf"}), part("rechnung.exe", {"rechnung.pdf"}, "exe"), true},
      {part("rechnung.exe", {"rechnung.pdf"}), part("rechnung.exe"), false},
      {part("rechnung.exe"), part("rechnung.pdf"), false},
      {part("unbenannt.exe", {}, "exe"), part("unbenannt"), true},
      {part("unbenannt"), part("unbenannt.html", {}, "html"), true},
      {part("unbenannt.exe"), part("unbenannt"), false},  // a name of its own, not the bytes' type
  };
  for (const auto& [a, b, alike] : rows) {
    SCOPED_TRACE(a.file_name + " / " + b.file_name);
    EXPECT_EQ(named_alike(a, b), alike);
    EXPECT_EQ(named_alike(b, a), alike);
  }
}

TEST(AttachmentNames, EveryFormDecodedAlikeInTheMessageAndTheListing) {
  struct Row {
    std::string form;
    std::string type_params, disposition_params;  // as in the header fields, after "type; " / "attachment; "
    mime::ParamPairs listed_type, listed_disposition;  // as a server lists them
    std::vector<std::string> names;                    // the file name first
  };
  const Row rows[] = {
      {"RFC 2231 beside a plain name", "name=\"rechnung.pdf\"", "filename*=UTF-8''rechnung.exe",
       {{"NAME", "rechnung.pdf"}}, {{"FILENAME*", "UTF-8''rechnung.exe"}}, {"rechnung.exe", "rechnung.pdf"}},
      {"RFC 2231 name", "name*=UTF-8''rechnung.exe", "", {{"name*", "UTF-8''rechnung.exe"}}, {}, {"rechnung.exe"}},
      {"RFC 2231 charset, language, percent-encoding", "", "filename*=iso-8859-1'de'R%E4chnung%2Eexe", {},
       {{"filename*", "iso-8859-1'de'R%E4chnung%2Eexe"}}, {"R\u00e4chnung.exe"}},
      {"RFC 2231 continuations", "", "filename*0*=UTF-8''Rech%C3%BC; filename*1=\"nung.exe\"", {},
       {{"filename*0*", "UTF-8''Rech%C3%BC"}, {"filename*1", "nung.exe"}}, {"Rech\u00fcnung.exe"}},
      {"RFC 2231 continuations out of order", "", "filename*1=\"nung.exe\"; filename*0*=UTF-8''Rech%C3%BC", {},
       {{"filename*1", "nung.exe"}, {"filename*0*", "UTF-8''Rech%C3%BC"}}, {"Rech\u00fcnung.exe"}},
      {"RFC 2231 pieces out of order, between other parameters", "name*2=\".exe\"; x=1; name*0*=UTF-8''Rech%C3%BC; "
       "name*1=nung", "", {{"name*2", ".exe"}, {"x", "1"}, {"name*0*", "UTF-8''Rech%C3%BC"}, {"name*1", "nung"}}, {},
       {"Rech\u00fcnung.exe"}},
      {"RFC 2231 piece 10 after piece 9", "", "filename*10=\"e\"; filename*0*=UTF-8''a; filename*9=x; filename*1=b; "
       "filename*2=c; filename*3=d; filename*4=e; filename*5=f; filename*6=g; filename*7=.; filename*8=e", {},
       {{"filename*10", "e"}, {"filename*0*", "UTF-8''a"}, {"filename*9", "x"}, {"filename*1", "b"}, {"filename*2", "c"},
        {"filename*3", "d"}, {"filename*4", "e"}, {"filename*5", "f"}, {"filename*6", "g"}, {"filename*7", "."},
        {"filename*8", "e"}},
       {"abcdefg.exe"}},
      {"RFC 2047 word", "", "filename=\"=?UTF-8?B?cmVjaG51bmcuZXhl?=\"", {},
       {{"filename", "=?UTF-8?B?cmVjaG51bmcuZXhl?="}}, {"rechnung.exe"}},
      {"two filenames", "", "filename=\"a.pdf\"; filename=\"a.exe\"", {}, {{"filename", "a.pdf"}, {"filename", "a.exe"}},
       {"a.pdf", "a.exe"}},
      {"the same name twice is one", "name=\"a.exe\"", "filename=\"a.exe\"", {{"name", "a.exe"}},
       {{"filename", "a.exe"}}, {"a.exe"}},
      {"a quote and a backslash in the value", "", "filename=\"a\\\"b\\\\c.exe\"", {},
       {{"filename", "a\"b\\c.exe"}}, {"a\"b\\c.exe"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form);
    const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Type: application/octet-stream" +
                            (row.type_params.empty() ? "" : "; " + row.type_params) +
                            "\r\nContent-Disposition: attachment" +
                            (row.disposition_params.empty() ? "" : "; " + row.disposition_params) +
                            "\r\n\r\nMZ\r\n--b--\r\n";
    const auto full = mail_message_from_raw("1", raw);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->attachments.size(), 1u);
    const MailAttachment& a = full->attachments[0];
    std::vector<std::string> names{a.file_name};
    names.insert(names.end(), a.other_names.begin(), a.other_names.end());
    EXPECT_EQ(names, row.names);
    EXPECT_EQ(attachment_by_index(raw, 0)->first, a.file_name);
    EXPECT_EQ(mime::file_names_of(row.listed_disposition, row.listed_type), row.names);
  }
  // A server's value cannot end the field it is written into.
  EXPECT_EQ(mime::file_names_of({{"filename", "a.pdf\r\nContent-Type: x; name=b.exe"}}, {}),
            std::vector<std::string>{"a.pdf  Content-Type: x; name=b.exe"});
  EXPECT_EQ(mime::file_names_of({{"file name", "a.exe"}, {"filename", "b.pdf"}}, {}), std::vector<std::string>{"b.pdf"});
  EXPECT_TRUE(mime::file_names_of({}, {}).empty());
}

// One reading of a part's names for the listing, the view and the save: the
// names of every Content-Disposition and Content-Type field, whichever one a
// reader takes. Each row's part fields stand in a whole message (the view's
// and the save's reading) and, as an IMAP server hands them out in a
// "2.MIME" section, beside a BODYSTRUCTURE that gives the server's one
// reading (the header pass's); both give the same names, the shown one first.
TEST(AttachmentNames, EveryFieldOfAPartInTheMessageAndTheListingAlike) {
  struct Row {
    std::string form;
    std::string fields;  // the part's header fields
    std::vector<std::string> names;
    bool attachment = true;  // listed as an attachment at all
  };
  const Row rows[] = {
      {"two dispositions, the last one shown",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"rechnung.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"rechnung.exe\"\r\n",
       {"rechnung.exe", "rechnung.pdf"}},
      {"two dispositions the other way",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"rechnung.exe\"\r\n"
       "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\n",
       {"rechnung.pdf", "rechnung.exe"}},
      {"filename and filename* in one field",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"rechnung.pdf\"; "
       "filename*=utf-8''rechnung.exe\r\n",
       {"rechnung.pdf", "rechnung.exe"}},
      {"filename* in one field, filename in another",
       "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''rechnung.exe\r\n"
       "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\n",
       {"rechnung.pdf", "rechnung.exe"}},
      {"two content types, no disposition",
       "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Type: application/x-msdownload; name=\"a.exe\"\r\n",
       {"a.exe", "a.pdf"}},
      {"a disposition without a name, the type's name shown",
       "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment\r\n"
       "Content-Disposition: attachment; filename=\"a.exe\"\r\nContent-Disposition: attachment\r\n",
       {"a.pdf", "a.exe"}},
      {"RFC 2231 continuations against a plain name",
       "Content-Type: application/octet-stream; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
       "filename*0*=utf-8''r%C3%A4; filename*1=\".exe\"\r\n",
       {"r\u00e4.exe", "a.pdf"}},
      {"RFC 2047 in the name, folded",
       "Content-Type: application/octet-stream;\r\n name=\"=?utf-8?q?b=2Eexe?=\"\r\n"
       "Content-Disposition: attachment;\r\n\tfilename=\"b.pdf\"\r\n",
       {"b.pdf", "b.exe"}},
      {"the same name in every form is one",
       "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"; "
       "filename*=utf-8''a.pdf\r\n",
       {"a.pdf"}},
      {"a text part whose first type names a file", "Content-Type: text/plain; name=\"x.exe\"\r\nContent-Type: text/plain\r\n",
       {"x.exe"}},
      {"a text part marked attachment only in its first disposition",
       "Content-Type: text/plain\r\nContent-Disposition: attachment\r\nContent-Disposition: inline\r\n",
       {"unbenannt"}},
      {"an inline text part without a name is the body", "Content-Type: text/plain\r\nContent-Disposition: inline\r\n", {},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form);
    const std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "Content-Type: text/plain\r\n\r\nHallo\r\n--b\r\n" +
                            row.fields + "\r\nMZ\r\n--b--\r\n";
    const auto full = mail_message_from_raw("1", raw);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->body_text, "Hallo");
    ASSERT_EQ(full->attachments.size(), row.attachment ? 1u : 0u);
    // The server's one reading: no parameters at all, so every name must come from the fields.
    BodyStructure listed{.kind = BodyStructure::Kind::multipart, .subtype = "mixed"};
    listed.children.push_back({.type = "text", .subtype = "plain"});
    listed.children.push_back({.type = "application", .subtype = "octet-stream", .size = 4});
    EXPECT_EQ(part_header_sections(listed), (std::vector<std::string>{"1.MIME", "2.MIME"}));
    const mime::RawFields text_fields = mime::header_block_fields("Content-Type: text/plain\r\n\r\n");
    const mime::RawFields part_fields = mime::header_block_fields(row.fields + "\r\n");
    const std::vector<MailAttachment> from_listing =
        collect_bodystructure_attachments(listed, [&](std::string_view section) -> const mime::RawFields* {
          return section == "2.MIME" ? &part_fields : section == "1.MIME" ? &text_fields : nullptr;
        });
    ASSERT_EQ(from_listing.size(), row.attachment ? 1u : 0u);
    if (!row.attachment) continue;
    const MailAttachment& a = full->attachments[0];
    std::vector<std::string> names{a.file_name};
    names.insert(names.end(), a.other_names.begin(), a.other_names.end());
    EXPECT_EQ(names, row.names);
    EXPECT_EQ(from_listing[0].file_name, a.file_name);
    EXPECT_EQ(from_listing[0].other_names, a.other_names);
    const auto saved = attachment_by_index(raw, 0);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->first, a.file_name);
    EXPECT_EQ(saved->second, "MZ");
  }
}

// A forwarded mail's parts are listed right after it, nested within the
// depth cap, and can be saved by their place in that list; its text stays
// inside the .eml and is never the outer mail's body.
TEST(AttachmentNames, PartsOfForwardedMailsAreListedAndSaved) {
  const std::string inner_most =
      "From: c@example.org\r\nSubject: innen\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
      "--c\r\nContent-Type: text/plain\r\n\r\nganz innen\r\n--c\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"tief.exe\"\r\n\r\nMZtief\r\n--c--\r\n";
  const std::string inner =
      "From: b@example.org\r\nSubject: weiter\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nweitergeleitet\r\n--b\r\nContent-Type: application/pdf; name=\"rechnung.exe\"\r\n\r\nMZ\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\n" +
      inner_most + "--b--\r\n";
  const std::string raw = "From: a@example.org\r\nSubject: aussen\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\naussen\r\n"
                          "--a\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n" +
                          inner + "--a--\r\n";
  const auto full = mail_message_from_raw("1", raw);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->body_text, "aussen");
  std::vector<std::string> names;
  for (const MailAttachment& a : full->attachments) names.push_back(a.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"fwd.eml", "rechnung.exe", "unbenannt", "tief.exe"}));
  EXPECT_EQ(full->attachments[2].content_type, "message/rfc822");
  EXPECT_EQ(attachment_by_index(raw, 1), (std::pair<std::string, std::string>{"rechnung.exe", "MZ"}));
  EXPECT_EQ(attachment_by_index(raw, 3), (std::pair<std::string, std::string>{"tief.exe", "MZtief"}));
  EXPECT_NE(attachment_by_index(raw, 0)->second.find("Subject: weiter"), std::string::npos);
  EXPECT_FALSE(full->past_parser_limits);

  // A chain of forwarded mails past the depth cap: the part at the bottom is
  // still listed (as below the cap), and the message is marked.
  std::string chain = "From: z@example.org\r\nContent-Type: application/octet-stream; name=\"unten.exe\"\r\n\r\nMZ\r\n";
  for (int i = 0; i < mime::kMaxDepth + 4; ++i)
    chain = "From: z@example.org\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n" + chain;
  const auto deep = mail_message_from_raw("2", chain);
  ASSERT_TRUE(deep.has_value());
  EXPECT_TRUE(deep->past_parser_limits);
  EXPECT_LE(deep->attachments.size(), static_cast<std::size_t>(mime::kMaxDepth + 2));
}

TEST(AttachmentNames, ShownAndProposedForSaving) {
  const std::pair<std::string, std::string> rows[] = {
      {"rechnung.exe", "rechnung.exe"},
      {"rechnung\u202efdp.exe", "rechnungfdp.exe"},
      {"\u2066a\u2069\u200e\u200f\u061c.exe", "a.exe"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c*d?e\"f<g>h|i.txt", "a_b_c_d_e_f_g_h_i.txt"},
      {"zeile\r\numbruch\t.txt", "zeileumbruch.txt"},
      {"", "unbenannt"},
      {"..", "unbenannt"},
      {"\u202e", "unbenannt"},
      {"\u00dcbersicht 2024.xls", "\u00dcbersicht 2024.xls"},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(proposed_save_name(name), want);
    EXPECT_FALSE(shown_file_name(name).contains("\u202e"));
  }
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Multiparts nested `depth` deep around one text part "tief".
std::string nested(std::size_t depth) {
  std::string out = "Subject: tief\n";
  for (std::size_t i = 0; i < depth; ++i) {
    out += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  }
  return out + "Content-Type: text/plain\n\ntief\n";
}

void expect_valid_utf8(const MailMessage& m) {
  EXPECT_TRUE(is_valid_utf8(m.from_address));
  EXPECT_TRUE(is_valid_utf8(m.from_name.value_or("")));
  EXPECT_TRUE(is_valid_utf8(m.subject));
  EXPECT_TRUE(is_valid_utf8(m.body_text));
  EXPECT_TRUE(is_valid_utf8(m.body_html.value_or("")));
  for (const auto& [name, value] : m.headers) EXPECT_TRUE(is_valid_utf8(name) && is_valid_utf8(value)) << name;
  for (const auto& a : m.attachments) EXPECT_TRUE(is_valid_utf8(a.file_name) && is_valid_utf8(a.content_type));
}

TEST(MailMessageFromRaw, HostileInputIsCappedAndNeverYieldsInvalidText) {
  struct Row {
    std::string name;
    std::string raw;
    bool past_limits;  // read only in part, never dropped
    std::string body_text;
    std::size_t headers = 0;
  };
  const std::string many_links = repeat("http://example.org/a\n", 2 * mime::kMaxHeaderLines);
  const Row rows[] = {
      {"header lines over the cap", repeat("a: b\n", mime::kMaxHeaderLines + 1) + "\ntext", true, "",
       mime::kMaxHeaderLines},
      {"header lines under the cap", repeat("a: b\n", 1000) + "\ntext", false, "text", 1000},
      {"body lines that look like fields", "Subject: x\n\n" + many_links, false, many_links, 1},
      {"one huge address list", "To: " + repeat("a@b.example, ", mime::kMaxHeaderBytes / 13 + 1) + "\n\nx", true, ""},
      {"parts over the cap",
       "Content-Type: multipart/mixed; boundary=b\n\n" + repeat("--b\n\n", mime::kMaxBoundaryLines + 1), true, "", 1},
      {"nesting inside the walk's depth", nested(10), false, "tief\n", 2},
      {"nesting beyond the walk's depth", nested(5000), true, "", 2},
      {"over the size cap", "Subject: x\n\n" + std::string(mime::kMaxMessageBytes, 'x'), true, "", 1},
      {"NUL and stray 8-bit bytes",
       "From: \"\xff\" <a\0b@x.example>\nSubject: \xfe\xff\nContent-Type: text/plain; charset=utf-8\n\n\xc3(\0"s,
       false, "\u00c3(", 1},
      {"header block without an end", "Subject: x", false, "", 1},
      {"unknown charset and encoding",
       "Content-Type: text/plain; charset=x-nonsense\nContent-Transfer-Encoding: x-weird\n\nGr\xfc\xdf" "e", false,
       "Gr\u00fc\u00dfe", 2},
      {"broken base64 and encoded words",
       "Subject: =?utf-8?b?////?= =?x?q?=ff?=\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n@@@\n",
       false, "", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto m = mail_message_from_raw("1", row.raw);
    ASSERT_TRUE(m);
    expect_valid_utf8(*m);
    EXPECT_EQ(m->past_parser_limits, row.past_limits);
    EXPECT_EQ(m->body_text, row.body_text);
    EXPECT_EQ(m->headers.size(), row.headers);
    const auto headers_only = mail_message_from_headers("1", row.raw, {});
    ASSERT_TRUE(headers_only);
    EXPECT_EQ(headers_only->headers, m->headers);
  }
  // Parts below the depth cap are listed, with the names they carry and no type of their own.
  const auto deep = mail_message_from_raw("1", nested(40));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->attachments, (std::vector<MailAttachment>{{"unbenannt", "application/octet-stream", 5}}));
  EXPECT_EQ(attachment_by_index(nested(40), 0), (std::pair<std::string, std::string>{"unbenannt", "tief\n"}));
}

// A long text body is kept whole; its HTML rendering, which only the checks
// read, stops past their prefix, and that prefix comes out as in the rendering
// of the whole text, whatever character or escape stands at the cut.
TEST(MailMessageFromRaw, LongTextIsKeptWholeAndRenderedAsFarAsTheChecksRead) {
  struct Row {
    std::string name;
    std::string text;
    std::string head;  // header fields of the text part
    std::string encoded;
  };
  const std::size_t p = kBodyCheckPrefix;
  const auto base64 = [](std::string_view bytes) {
    std::string out;
    std::unique_ptr<char, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    for (std::string_view rest = text.get(); !rest.empty(); rest.remove_prefix(std::min<std::size_t>(76, rest.size())))
      out.append(rest.substr(0, 76)).append("\n");
    return out;
  };
  std::vector<Row> rows = {
      {"two-byte letters across the cut", repeat("\u00e4", p), "charset=utf-8", ""},
      {"three-byte signs across the cut", "a" + repeat("\u20ac", p / 2), "charset=utf-8", ""},
      {"escapes across the cut", repeat("<&>\"", p / 2), "charset=utf-8", ""},
      {"a line break at the cut", repeat("x", p + 3) + "\n" + repeat("y", 10), "charset=utf-8", ""},
      {"just over the prefix", repeat("z", p + 5), "charset=utf-8", ""},
  };
  // The same text in Latin-1 and base64: decoded and converted on the way.
  rows.push_back({"base64 Latin-1", repeat("Gr\u00fc\u00dfe\n", p / 4), "charset=iso-8859-1", ""});
  rows.back().encoded = base64(repeat("Gr\xfc\xdf" "e\n", p / 4));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string raw = "Subject: lang\nContent-Type: text/plain; " + row.head +
                            (row.encoded.empty() ? "\n\n" + row.text : "\nContent-Transfer-Encoding: base64\n\n" + row.encoded);
    const auto m = mail_message_from_raw("1", raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body_text, row.text);
    ASSERT_TRUE(m->body_html);
    EXPECT_TRUE(m->body_html_from_text);
    EXPECT_TRUE(is_valid_utf8(*m->body_html));
    const std::string whole = mime::text_to_html(row.text);
    EXPECT_EQ(utf8_prefix(*m->body_html, p), utf8_prefix(whole, p));
    EXPECT_GT(m->body_html->size(), p);
    EXPECT_LE(m->body_html->size(), (p + 4) * 6);  // "&quot;" is the longest escape
  }
}

TEST(MailMessageFromRaw, ThreadsParsingAtOnceAgreeWithOneThread) {
  std::vector<std::string> raws;
  for (const char* name : {"attachments.eml", "html_only.eml", "text_only_latin1.eml", "undeclared_8bit.eml"}) {
    raws.push_back(fixture(name));
  }
  std::vector<std::optional<MailMessage>> want;
  for (const auto& raw : raws) want.push_back(mail_message_from_raw("1", raw));
  std::atomic<int> mismatches = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < 25; ++round) {
          for (std::size_t i = 0; i < raws.size(); ++i) {
            if (mail_message_from_raw("1", raws[i]) != want[i]) ++mismatches;
          }
        }
      });
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(HtmlToText, DropsMarkupAndDecodesEntities) {
  const std::pair<std::string, std::string> rows[] = {
      {"<p>eins</p><p>zwei</p>", "eins\n\nzwei"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<script>var s = '<p>x</p>';</script>ok", "ok"},
      {"<STYLE type=x>p{}</style >text", "text"},
      {"a &lt;b&gt; &#228;&#xE4; &amp;amp; &bogus; &#0; &#xD800;", "a <b> \u00e4\u00e4 &amp; &bogus; \ufffd \ufffd"},
      {"a<!-- <p>versteckt</p> -->b", "ab"},
      {"1 < 2 und <b>fett</b>", "1 < 2 und fett"},
      {"offen <a href='x", "offen"},
      {"  viele \t\n  Leerzeichen  ", "viele Leerzeichen"},
      {"<script>nie geschlossen", ""},
      {"<!-- nie geschlossen", ""},
      {std::string(100'000, '&') + "x", std::string(100'000, '&') + "x"},
  };
  for (const auto& [html, want] : rows) {
    SCOPED_TRACE(html);
    EXPECT_EQ(mime::html_to_text(html), want);
  }
}

// The text of an HTML-only mail keeps where each link's text stands and its
// target: the text itself is the same as without links asked for.
TEST(HtmlToText, KeepsEachLinksTextAndTarget) {
  struct Row {
    const char* name;
    std::string html;
    std::string text;
    std::vector<std::pair<std::string, std::string>> links;  // shown text, href
  };
  const Row rows[] = {
      {"text naming another host",
       R"(<p>Zoll: <a href="http://dhl-zoll-gebuehr.top/pay?id=4471">https://www.dhl.de/sendungsverfolgung</a>.</p>)",
       "Zoll: https://www.dhl.de/sendungsverfolgung.",
       {{"https://www.dhl.de/sendungsverfolgung", "http://dhl-zoll-gebuehr.top/pay?id=4471"}}},
      {"quotes, bare values, entities and other attributes",
       "<a class=x HREF='https://a.example/?a=1&amp;b=2'>eins</a> <A title=\"t\" href=https://b.example/x>zwei</A>",
       "eins zwei", {{"eins", "https://a.example/?a=1&b=2"}, {"zwei", "https://b.example/x"}}},
      {"blanks around the text, a link at the very start", "  <a href=\"u\">  Mehr  </a>  danach", "Mehr danach",
       {{"Mehr", "u"}}},
      {"nested tags and a line break inside", "<a href=\"u\"><b>A</b><br>B</a>", "A\nB", {{"A\nB", "u"}}},
      {"an unclosed link ends at the next one", "<a href=1>eins <a href=2>zwei</a> drei", "eins zwei drei",
       {{"eins", "1"}, {"zwei", "2"}}},
      {"no href, no text, a name only", "<a name=x>Anker</a><a href=\"u\"></a><a href=\"v\"><img></a>", "Anker", {}},
      {"wide characters before a link", "\u00e4\U0001F600 <a href=\"u\">\u00fc</a>", "\u00e4\U0001F600 \u00fc",
       {{"\u00fc", "u"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<TextLink> links;
    const std::string text = mime::html_to_text(row.html, &links);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(text, mime::html_to_text(row.html));
    std::vector<std::pair<std::string, std::string>> got;
    for (const TextLink& link : links) {
      ASSERT_LE(link.start, link.end);
      ASSERT_LE(link.end, text.size());
      got.emplace_back(text.substr(link.start, link.end - link.start), link.href);
    }
    EXPECT_EQ(got, row.links);
  }
  // Only a mail without a text part carries them.
  const std::string html_only =
      "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<a href=\"http://dhl-zoll-gebuehr.top/\">https://www.dhl.de/</a>\r\n";
  const auto message = mail_message_from_raw("1", html_only);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->body_text_links, (std::vector<TextLink>{{0, 19, "http://dhl-zoll-gebuehr.top/"}}));
  const std::string both =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<a href=\"http://x.example/\">y</a>\r\n--b--\r\n";
  const auto with_text = mail_message_from_raw("1", both);
  ASSERT_TRUE(with_text);
  EXPECT_TRUE(with_text->body_text_links.empty());
}

}  // namespace
}  // namespace bjw
