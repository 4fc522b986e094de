// Attachment names in every standard form, through a real Dovecot on
// 127.0.0.1 (scripts/dovecot-peer; skipped when it cannot start): the scan's
// attachments report on IMAP and POP3, the report on the whole message, the
// content view's data and the save proposal all name the part alike, and a
// part whose names differ has that as a finding of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../command_bodies_support.h"
#include "commands/message_content_commands.h"
#include "heuristics/attachments.h"
#include "heuristics/check_ids.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/full_fetch.h"
#include "peer_required.h"
#include "scan/scan_account.h"

namespace bjw {
namespace {

const std::string kNamesImapUser = "imap@example.org";
const std::string kNamesPop3User = "pop3@example.org";

class AttachmentNamesDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
    for (const std::string& user : {kNamesImapUser, kNamesPop3User}) {
      auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX all", user));
      ASSERT_EQ(rc, 0) << out;
    }
  }
  static MailAccount account(ProtocolDto protocol) {
    const bool imap = protocol == ProtocolDto::Imap;
    MailAccount a = test::account(imap ? "imap" : "pop3", true, protocol);
    a.server.config = {"localhost", imap ? peer_.imaps : peer_.pop3s, imap ? kNamesImapUser : kNamesPop3User,
                       peer_.password};
    return a;
  }
  static inline test::DovecotPeer peer_;
};

// A mail whose one attachment part has the given Content-Type and
// Content-Disposition fields (their parameters are the case under test).
std::string mail_with_part(int i, const std::string& part_fields) {
  return fmt::format(
      "From: <buchhaltung@lieferant.example>\r\nSubject: Rechnung {0}\r\nMessage-ID: <r{0}@lieferant.example>\r\n"
      "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei die Rechnung.\r\n"
      "--b\r\n{1}\r\nContent-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n--b--\r\n",
      i, part_fields);
}

const CheckReport& attachments_report(const FindingRecord& record) {
  const auto it = std::ranges::find_if(record.result.checks,
                                       [](const CheckReport& r) { return r.id == check_id::kAttachments; });
  EXPECT_NE(it, record.result.checks.end());
  static const CheckReport none;
  return it == record.result.checks.end() ? none : *it;
}

TEST_F(AttachmentNamesDovecot, EveryFormIsFlaggedOnBothProtocolsUnderTheNameTheViewShows) {
  struct Row {
    std::string form;
    std::string fields;  // the part's Content-Type and Content-Disposition
    std::string shown;   // what the content view, the check and the save proposal call it
    std::size_t findings = 1;  // two where the part's names differ (a finding of its own)
  };
  const Row rows[] = {
      {"RFC 2231 filename beside a harmless name",
       "Content-Type: application/pdf; name=\"rechnung.pdf\"\r\n"
       "Content-Disposition: attachment; filename*=UTF-8''rechnung.exe",
       "rechnung.exe", 2},
      {"RFC 2231 filename alone", "Content-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; filename*=UTF-8''rechnung.exe",
       "rechnung.exe"},
      {"RFC 2231 name alone", "Content-Type: application/octet-stream; name*=UTF-8''rechnung.exe\r\n"
                              "Content-Disposition: attachment",
       "rechnung.exe"},
      {"RFC 2231 language and Latin-1 percent-encoding",
       "Content-Type: application/octet-stream\r\n"
       "Content-Disposition: attachment; filename*=iso-8859-1'de'R%E4chnung%2Eexe",
       "R\u00e4chnung.exe"},
      {"RFC 2231 continuations, the first one encoded",
       "Content-Type: application/octet-stream\r\n"
       "Content-Disposition: attachment; filename*0*=UTF-8''Rechnung_M%C3%A4rz; filename*1=\".pdf\";\r\n"
       " filename*2=\".exe\"",
       "Rechnung_M\u00e4rz.pdf.exe"},
      {"RFC 2047 word in filename", "Content-Type: application/octet-stream\r\n"
                                    "Content-Disposition: attachment; filename=\"=?UTF-8?B?cmVjaG51bmcuZXhl?=\"",
       "rechnung.exe"},
      {"RFC 2047 word in name", "Content-Type: application/octet-stream; name=\"=?ISO-8859-1?Q?R=E4chnung=2Eexe?=\"",
       "R\u00e4chnung.exe"},
      {"second filename", "Content-Type: application/pdf\r\n"
                          "Content-Disposition: attachment; filename=\"rechnung.pdf\"; filename=\"rechnung.exe\"",
       "rechnung.pdf", 2},
      {"harmless filename, risky name", "Content-Type: application/octet-stream; name=\"rechnung.exe\"\r\n"
                                        "Content-Disposition: attachment; filename=\"rechnung.pdf\"",
       "rechnung.pdf", 2},
      {"right-to-left override, RFC 2231", "Content-Type: application/octet-stream\r\n"
                                           "Content-Disposition: attachment; filename*=UTF-8''rechnung%E2%80%AEfdp.exe",
       "rechnungfdp.exe"},
      {"plain filename", "Content-Type: application/octet-stream\r\n"
                         "Content-Disposition: attachment; filename=\"rechnung.exe\"",
       "rechnung.exe"},
  };
  const MailAccount imap = account(ProtocolDto::Imap);
  const MailAccount pop3 = account(ProtocolDto::Pop3);
  test::ScanHarness h({imap, pop3}, real_mail_access());
  const std::filesystem::path out = h.tmp.path() / "saved";
  std::filesystem::create_directories(out);
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form);
    ++i;
    for (const std::string& user : {kNamesImapUser, kNamesPop3User}) {
      auto [text, rc] = peer_.save(user, mail_with_part(i, row.fields));
      ASSERT_EQ(rc, 0) << text;
    }
    std::vector<CheckReport> whole_reports;
    for (const MailAccount& acc : {imap, pop3}) {
      const bool is_imap = acc.server.protocol == ProtocolDto::Imap;
      SCOPED_TRACE(is_imap ? "imap" : "pop3");
      ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
      const std::vector<FindingRecord> records = h.state->findings.copy();
      const auto record = std::ranges::find_if(records, [&](const FindingRecord& r) {
        return r.account_id == acc.id && r.subject == fmt::format("Rechnung {}", i);
      });
      ASSERT_NE(record, records.end());
      // The header pass: IMAP from the parts' own header fields, POP3 from the
      // whole mail, which the scan fetches for a header that announces parts.
      const CheckReport& listed = attachments_report(*record);
      EXPECT_TRUE(listed.ran);
      EXPECT_EQ(listed.findings.size(), row.findings) << listed.detail;
      EXPECT_NE(listed.detail.find(fmt::format(": {} – {} auffällig", row.shown, row.findings)), std::string::npos)
          << listed.detail;

      // The whole message, as stage 2, the rerun and the content view read it.
      auto whole = fetch_full_message(acc.server, record->message_id);
      ASSERT_TRUE(whole) << whole.error().message;
      const CheckReport rated = check_message_attachments(*whole, kGerman);
      EXPECT_EQ(rated.findings, listed.findings) << rated.detail;
      EXPECT_NE(rated.detail.find(fmt::format(": {} – {} auffällig", row.shown, row.findings)), std::string::npos)
          << rated.detail;
      whole_reports.push_back(rated);

      auto content = get_message_content(*h.app, acc.id, record->message_id);
      ASSERT_TRUE(content) << content.error().message;
      ASSERT_EQ(content->attachments.size(), 1u);
      EXPECT_EQ(content->attachments[0].file_name, row.shown);
      EXPECT_EQ(content->attachments[0].save_name, row.shown);
      const std::filesystem::path target = out / content->attachments[0].save_name;
      ASSERT_TRUE(save_message_attachment(*h.app, acc.id, record->message_id, 0, target));
      EXPECT_TRUE(std::filesystem::exists(target));
      std::filesystem::remove(target);
    }
    ASSERT_EQ(whole_reports.size(), 2u);
    EXPECT_EQ(whole_reports[0], whole_reports[1]);  // IMAP and POP3 rate the same mail the same
  }
}

// The user may type or keep a name with bidi controls in the dialog: the file
// written never holds them.
TEST_F(AttachmentNamesDovecot, SavedFileNameNeverHoldsBidiControls) {
  const MailAccount acc = account(ProtocolDto::Imap);
  test::ScanHarness h({acc}, real_mail_access());
  auto [text, rc] = peer_.save(kNamesImapUser, mail_with_part(1, "Content-Type: application/octet-stream\r\n"
                                                                 "Content-Disposition: attachment; filename=\"a.exe\""));
  ASSERT_EQ(rc, 0) << text;
  ASSERT_TRUE(scan_account(*h.app, acc.id, h.token()));
  const std::vector<FindingRecord> records = h.state->findings.copy();
  ASSERT_EQ(records.size(), 1u);
  const std::filesystem::path dir = h.tmp.path() / "saved";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(save_message_attachment(*h.app, acc.id, records[0].message_id, 0,
                                      dir / "rechnung\u202e\u2066fdp.exe\u200f"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"rechnungfdp.exe"});
}

}  // namespace
}  // namespace bjw
